// Times as the page shows them and the timeline buckets them.

export const BUCKET_SECONDS = { minute: 60, hour: 3600, day: 86400 };

function pad(number, width = 2) {
  return String(number).padStart(width, '0');
}

// The form datetime-local inputs take, in the browser's time zone.
export function localInputValue(epoch) {
  const d = new Date(epoch * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` +
         `T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function epochOfInput(value) {
  if (!value) return null;
  const milliseconds = new Date(value).getTime();
  return Number.isNaN(milliseconds) ? null : Math.floor(milliseconds / 1000);
}

// The entry's own local time as the server wrote it, without the offset.
export function shownTime(entry) {
  if (entry.time) return entry.time.slice(0, 19).replace('T', ' ');
  return localInputValue(entry.epoch).replace('T', ' ');
}

// Local calendar steps: an hour or a day is not a fixed count of seconds
// across a daylight saving change.
export function bucketStart(epoch, bucket) {
  if (bucket === 'minute') return Math.floor(epoch / 60) * 60;
  const d = new Date(epoch * 1000);
  if (bucket === 'hour') d.setMinutes(0, 0, 0);
  else d.setHours(0, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

export function bucketEnd(start, bucket) {
  if (bucket === 'minute') return start + 60;
  const d = new Date(start * 1000);
  if (bucket === 'hour') d.setHours(d.getHours() + 1);
  else d.setDate(d.getDate() + 1);
  return Math.floor(d.getTime() / 1000);
}

export function tickLabel(epoch, span) {
  const d = new Date(epoch * 1000);
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const date = `${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  if (span <= 86400) return time;
  if (span <= 7 * 86400) return `${date} ${time}`;
  return `${d.getFullYear()}-${date}`;
}
