// Log folders for the viewer's tests, written straight in the day-file format
// the plug-in stores: logs/YYYYMMDD.txt below a working directory, lines
// TM=HH:MM:SS;LV=level;PI=hex module;TX=text. Days count back from today in
// the local time zone, so the plug-in's age limit never removes them; the
// content of each day is fixed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const MODULES = [
  { id: 0x10000, name: 'NetMgr' },
  { id: 0x20000, name: 'Firmware' },
  { id: 0x30000, name: 'Sensors' },
  { id: 0x40000, name: 'WebUI' },
];
// Named for the server but silent in every day file.
export const SILENT_MODULE = { id: 0x60000, name: 'Modem' };
// Never named: the plug-in calls both by the same word.
export const UNNAMED_MODULES = [0x50000, 0x51000];

export const NAMES = [...MODULES, SILENT_MODULE].map(
  (m) => `0x${m.id.toString(16)}=${m.name}`);

// Texts that break a page which builds rows from markup or assumes UTF-8.
export const MARKUP_TEXT = 'Update check failed: <b>503</b> <&> retry in 30 s';
export const BAD_BYTE_TEXT = Buffer.concat([
  Buffer.from('Sensor bus frame 0x'), Buffer.from([0xff, 0xfe]), Buffer.from(' dropped'),
]);

// Days before today, oldest first. The incident day holds a burst of errors
// between 14:00 and 14:30.
export const QUIET_DAY = 3;
export const INCIDENT_DAY = 2;
const DAYS = [9, 4, QUIET_DAY, INCIDENT_DAY, 1];

function pad(number) {
  return String(number).padStart(2, '0');
}

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function localDay(daysAgo) {
  const day = new Date();
  day.setHours(12, 0, 0, 0);
  day.setDate(day.getDate() - daysAgo);
  day.setHours(0, 0, 0, 0);
  return day;
}

export function dayFileName(day) {
  return `${day.getFullYear()}${pad(day.getMonth() + 1)}${pad(day.getDate())}.txt`;
}

export function epochAt(daysAgo, hours, minutes = 0, seconds = 0) {
  const day = localDay(daysAgo);
  day.setHours(hours, minutes, seconds, 0);
  return Math.floor(day.getTime() / 1000);
}

function line(seconds, level, module, text) {
  const time = `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:` +
               `${pad(seconds % 60)}`;
  return Buffer.concat([
    Buffer.from(`TM=${time};LV=${level};PI=${module.toString(16)};TX=`),
    Buffer.isBuffer(text) ? text : Buffer.from(text),
    Buffer.from('\n'),
  ]);
}

// One day's background: sensors every 20 minutes, a few warnings, a handful
// of module chatter, all in time order as the plug-in appends them.
function background(daysAgo) {
  const next = random(1000 + daysAgo);
  const lines = [];
  for (let minute = 0; minute < 24 * 60; minute += 20) {
    const seconds = minute * 60 + Math.floor(next() * 50);
    const temperature = (40 + next() * 8).toFixed(1);
    lines.push([seconds, 25, 0x30000, `Board temperature ${temperature} \u00b0C, fan 2200 rpm`]);
    if (next() < 0.25) {
      const module = MODULES[Math.floor(next() * MODULES.length)];
      lines.push([seconds + 30, 50, module.id, `${module.name}: retrying after a slow reply`]);
    }
    if (next() < 0.35) {
      lines.push([seconds + 45, 25, 0x40000, `Session of 192.168.1.${2 + Math.floor(next() * 50)} expired`]);
    }
    if (minute % 120 === 0) {
      lines.push([seconds + 50, 25, UNNAMED_MODULES[(minute / 120) % 2], 'Relay board polled']);
    }
  }
  return lines;
}

function incident() {
  const next = random(7);
  const lines = [
    [14 * 3600 - 30, 50, 0x10000, 'WAN: carrier unstable on eth0'],
    [14 * 3600, 75, 0x10000, 'WAN: carrier lost on eth0'],
    [14 * 3600 + 1, 50, 0x10000, 'WAN: failing over to the LTE backup on wwan0'],
    [14 * 3600 + 2, 75, 0x20000, MARKUP_TEXT],
    [14 * 3600 + 2, 75, 0x30000, BAD_BYTE_TEXT],
  ];
  for (let second = 20; second < 30 * 60; second += 7 + Math.floor(next() * 20)) {
    const roll = next();
    const at = 14 * 3600 + second;
    if (roll < 0.1) {
      lines.push([at, 100, 0x30000, `Board temperature ${(85 + next() * 5).toFixed(1)} \u00b0C above the shutdown limit`]);
    } else if (roll < 0.6) {
      lines.push([at, 75, 0x10000, `wwan0: no reply from 203.0.113.1 after ${1 + Math.floor(next() * 9)} s`]);
    } else if (roll < 0.85) {
      lines.push([at, 75, 0x40000, 'Upstream unreachable: request for /status failed']);
    } else {
      lines.push([at, 50, 0x20000, 'Update check postponed: no WAN']);
    }
  }
  lines.push([14 * 3600 + 31 * 60, 25, 0x10000, 'WAN: carrier back on eth0, leaving the LTE backup']);
  return lines;
}

export function dayLines(daysAgo) {
  const lines = background(daysAgo);
  if (daysAgo === INCIDENT_DAY) lines.push(...incident());
  // A stable sort: lines of one second keep the order they were written in.
  lines.sort((a, b) => a[0] - b[0]);
  return lines.map(([seconds, level, module, text]) => line(seconds, level, module, text));
}

// A working directory as the plug-in leaves it, minus logpi.xml, which the
// first `logcore write` creates. Returns its path and its log directory.
export function buildFixture(root = fs.mkdtempSync(path.join(os.tmpdir(), 'logcore-viewer-'))) {
  const logs = path.join(root, 'logs');
  fs.mkdirSync(logs, { recursive: true });
  for (const daysAgo of DAYS) {
    fs.writeFileSync(path.join(logs, dayFileName(localDay(daysAgo))),
                     Buffer.concat(dayLines(daysAgo)));
  }
  return { root, logs };
}

// Many entries over a few days, for the list's paging and scrolling; the
// n-th entry is known without reading the folder back.
export function buildLargeFixture(total, days = 4) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'logcore-viewer-large-'));
  const logs = path.join(root, 'logs');
  fs.mkdirSync(logs, { recursive: true });
  const perDay = Math.ceil(total / days);
  let written = 0;
  for (let d = days; d >= 1 && written < total; --d) {
    const count = Math.min(perDay, total - written);
    const chunks = [];
    for (let i = 0; i < count; ++i) {
      const seconds = Math.floor(i * 86400 / count);
      chunks.push(line(seconds, 25 + 25 * ((written + i) % 4), MODULES[(written + i) % 4].id,
                       `entry ${written + i}`));
    }
    fs.writeFileSync(path.join(logs, dayFileName(localDay(d))), Buffer.concat(chunks));
    written += count;
  }
  return { root, logs };
}
