// The filters: as the address holds them, and in the server's words.

const PRESETS = { '1h': '-1h', today: 'today', '7d': '-7d' };

// since and until hold what the URL held: epoch digits from the page itself,
// or any time the server understands when someone typed the link by hand.
export function emptyFilters() {
  return {
    range: null, since: '', until: '', level: '', modules: [], grep: '', icase: false,
    exclude: [], folders: [], utc: false, find: '',
  };
}

export function filtersFromQuery(search) {
  const query = new URLSearchParams(search);
  const filters = emptyFilters();
  const range = query.get('range');
  if (range !== null && Object.hasOwn(PRESETS, range)) {
    filters.range = range;
  } else {
    filters.since = query.get('since') ?? '';
    filters.until = query.get('until') ?? '';
  }
  filters.level = query.get('level') ?? '';
  filters.modules = query.getAll('module').filter((name) => name !== '');
  filters.grep = query.get('grep') ?? '';
  filters.icase = query.get('icase') === '1';
  filters.exclude = query.getAll('exclude').filter((pattern) => pattern !== '');
  filters.folders = query.getAll('folder').filter((label) => label !== '');
  filters.utc = query.get('tz') === 'utc';
  filters.find = query.get('find') ?? '';
  return filters;
}

export function queryOfFilters(filters) {
  const query = new URLSearchParams();
  if (filters.range) {
    query.set('range', filters.range);
  } else {
    if (filters.since) query.set('since', filters.since);
    if (filters.until) query.set('until', filters.until);
  }
  if (filters.level) query.set('level', filters.level);
  for (const name of filters.modules) query.append('module', name);
  if (filters.grep) query.set('grep', filters.grep);
  if (filters.icase) query.set('icase', '1');
  for (const pattern of filters.exclude) query.append('exclude', pattern);
  for (const label of filters.folders) query.append('folder', label);
  if (filters.utc) query.set('tz', 'utc');
  if (filters.find) query.set('find', filters.find);
  return query;
}

// The same filters in the server's words: a preset becomes a relative since.
// `withFind` adds the search that marks entries without filtering them,
// which only the routes that answer with entries take.
export function apiQuery(filters,
                         { withRange = true, withEntryFilters = true, withFind = false } = {}) {
  const query = new URLSearchParams();
  if (withRange) {
    const since = filters.range ? PRESETS[filters.range] : filters.since;
    if (since) query.set('since', since);
    if (!filters.range && filters.until) query.set('until', filters.until);
  }
  if (withEntryFilters) {
    if (filters.level) query.set('level', filters.level);
    for (const name of filters.modules) query.append('module', name);
    if (filters.grep) query.set('grep', filters.grep);
    if (filters.icase) query.set('icase', '1');
    for (const pattern of filters.exclude) query.append('exclude', pattern);
  }
  if (withFind && filters.find) query.set('find', filters.find);
  // The folders chosen are the log read, not a filter of its entries.
  for (const label of filters.folders) query.append('folder', label);
  return query;
}

export function endsNow(filters) {
  return filters.range !== null || filters.until === '' || filters.until === 'now';
}
