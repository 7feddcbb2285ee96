// Times as the page shows them and the timeline buckets them.

export const BUCKET_SECONDS = { minute: 60, hour: 3600, day: 86400 };

function pad(number, width = 2) {
  return String(number).padStart(width, '0');
}

// The form datetime-local inputs take, in the browser's time zone or UTC.
export function localInputValue(epoch, utc = false) {
  if (utc) return new Date(epoch * 1000).toISOString().slice(0, 19);
  const d = new Date(epoch * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` +
         `T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function epochOfInput(value, utc = false) {
  if (!value) return null;
  // A date and time without an offset reads as local time.
  const milliseconds = new Date(utc ? `${value}Z` : value).getTime();
  return Number.isNaN(milliseconds) ? null : Math.floor(milliseconds / 1000);
}

// The entry's own local time as the server wrote it, without the offset;
// or its time in UTC.
export function shownTime(entry, utc = false) {
  if (utc) return new Date(entry.epoch * 1000).toISOString().slice(0, 19).replace('T', ' ');
  if (entry.time) return entry.time.slice(0, 19).replace('T', ' ');
  return localInputValue(entry.epoch).replace('T', ' ');
}

// The zone times are shown in: the device's as the server names it (the
// browser's own when the server names none or the browser knows it not),
// or UTC. `zone` is an IANA name or null.
export class Zone {
  constructor(deviceZone, utc) {
    this.utc = utc;
    let name = utc ? 'UTC' : deviceZone;
    try {
      this.format = new Intl.DateTimeFormat('en-GB', {
        timeZone: name ?? undefined, hourCycle: 'h23', year: 'numeric', month: '2-digit',
        day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
      });
    } catch {
      name = null;
      this.format = new Intl.DateTimeFormat('en-GB', {
        hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit',
        minute: '2-digit', second: '2-digit',
      });
    }
    this.name = name ?? Intl.DateTimeFormat().resolvedOptions().timeZone;
  }

  // The wall clock at `epoch`: numbers, months from 1.
  parts(epoch) {
    const parts = {};
    for (const part of this.format.formatToParts(new Date(epoch * 1000))) {
      if (part.type !== 'literal') parts[part.type] = Number(part.value);
    }
    return parts;
  }

  // Seconds the wall clock is ahead of UTC at `epoch`.
  offset(epoch) {
    const p = this.parts(epoch);
    return (Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) / 1000) -
           Math.floor(epoch);
  }
}

const STEPS = [60, 300, 600, 900, 1800, 3600, 3 * 3600, 6 * 3600, 12 * 3600, 86400, 2 * 86400,
  7 * 86400, 14 * 86400, 28 * 86400];

// Ticks of an axis from `since` to `until` at most one per `room` seconds, on
// round wall-clock times of the zone. The date is written once a day: on the
// first tick of each date, alone at its midnight; times below it.
export function axisTicks(since, until, room, zone) {
  const step = STEPS.find((s) => s >= room) ?? STEPS.at(-1);
  const ticks = [];
  let lastDate = null;
  const add = (epoch) => {
    const p = zone.parts(epoch);
    const date = `${p.year}-${pad(p.month)}-${pad(p.day)}`;
    const time = `${pad(p.hour)}:${pad(p.minute)}`;
    let label = time;
    if (step >= 86400 || (date !== lastDate && time === '00:00')) label = date.slice(5);
    else if (date !== lastDate) label = `${date.slice(5)} ${time}`;
    if (step >= 86400 && p.month === 1 && p.day <= Math.ceil(step / 86400)) label = date;
    lastDate = date;
    ticks.push({ epoch, label });
  };
  if (step < 86400) {
    let local = Math.ceil((since + zone.offset(since)) / step) * step;
    for (let guard = 0; guard < 500; ++guard, local += step) {
      // The offset where the tick falls, so that a tick stays on its wall-clock time.
      let epoch = local - zone.offset(local - zone.offset(since));
      epoch = local - zone.offset(epoch);
      if (epoch > until) break;
      if (epoch >= since && (!ticks.length || epoch > ticks.at(-1).epoch)) add(epoch);
    }
  } else {
    const days = step / 86400;
    const start = zone.parts(since);
    let day = Date.UTC(start.year, start.month - 1, start.day) / 1000;
    for (let guard = 0; guard < 500; ++guard, day += days * 86400) {
      const epoch = day - zone.offset(day);
      if (epoch > until) break;
      if (epoch >= since) add(epoch);
    }
  }
  return ticks;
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
