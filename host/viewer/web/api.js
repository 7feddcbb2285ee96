// Questions to the server's /api, and its refusals.

export class ApiError extends Error {
  constructor(message, parameter) {
    super(message);
    this.parameter = parameter;
  }
}

export async function getJson(path, query, signal) {
  const response = await fetch(query.size ? `${path}?${query}` : path, { signal });
  let body = null;
  try {
    body = await response.json();
  } catch (error) {
    // A request dropped while its body arrived is no answer at all.
    if (error.name === 'AbortError') throw error;
  }
  if (!response.ok) {
    throw new ApiError(body?.error ?? `${response.status} ${response.statusText}`,
                       body?.parameter ?? null);
  }
  if (body === null) throw new ApiError(`no JSON from ${path}`, null);
  return body;
}
