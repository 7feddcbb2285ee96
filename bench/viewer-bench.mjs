// The viewer's figures in the browser tests' own Chromium: a 30-day folder of
// about 200 MiB, a day of 1,000,000 entries and a fleet of 1,000 folders of
// 30 small days each, served by logcore serve.
//
//   LOGCORE=build/bench/logcore node bench/viewer-bench.mjs [--mib 200] [--rounds 3] [--fleet-only]
//
// Prints a Markdown table of medians with PASS or FAIL per target. Nothing
// here is a test. The folders are generated once into $TMPDIR/logcore-viewer-bench.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser, openPage, settled, startServer } from '../tests/browser/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const MIB = option('--mib', 200);
const ROUNDS = option('--rounds', 3);
const FLEET_ONLY = args.includes('--fleet-only');
const ROOT = path.join(os.tmpdir(), 'logcore-viewer-bench');

const pad = (n) => String(n).padStart(2, '0');
const dayName = (daysAgo) => {
  const day = new Date();
  day.setHours(12, 0, 0, 0);
  day.setDate(day.getDate() - daysAgo);
  return `${day.getFullYear()}${pad(day.getMonth() + 1)}${pad(day.getDate())}.txt`;
};

const TEXTS = [
  'wwan0: no reply from 203.0.113.1 after 4 s, retrying on the backup route',
  'Board temperature 47.5 \u00b0C, fan 2200 rpm, within limits',
  'Session of 192.168.1.23 expired after 900 s without a request',
  'Upstream unreachable: request for /status failed with a timeout',
  'CRC error on frame 0x3f of the sensor bus, frame dropped',
];
const LEVELS = [25, 25, 25, 50, 50, 75, 100];

function writeDay(file, lines) {
  const chunks = [];
  for (let i = 0; i < lines; ++i) {
    const seconds = Math.floor(i * 86400 / lines);
    const time = `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:` +
                 `${pad(seconds % 60)}`;
    chunks.push(`TM=${time};LV=${LEVELS[i % LEVELS.length]};PI=${(0x10000 * (1 + i % 5)).toString(16)};` +
                `TX=${TEXTS[i % TEXTS.length]} #${i}\n`);
  }
  fs.writeFileSync(file, chunks.join(''));
}

function folder(name, days, bytesPerDay) {
  const logs = path.join(ROOT, name, 'logs');
  const marker = path.join(ROOT, name, `done-${days}-${bytesPerDay}`);
  if (fs.existsSync(marker)) return logs;
  fs.rmSync(path.join(ROOT, name), { recursive: true, force: true });
  fs.mkdirSync(logs, { recursive: true });
  for (let d = days; d >= 1; --d) writeDay(path.join(logs, dayName(d)), Math.round(bytesPerDay / 95));
  fs.writeFileSync(marker, '');
  return logs;
}

// 1,000 devices/NNNN/logs of 30 days of a few dozen lines: one folder
// written, the others copies of it.
function fleet(count, days, linesPerDay) {
  const base = path.join(ROOT, 'fleet', 'devices');
  const marker = path.join(ROOT, 'fleet', `done-${count}-${days}-${linesPerDay}`);
  const folders = Array.from({ length: count },
                             (_, i) => path.join(base, String(i).padStart(4, '0'), 'logs'));
  if (fs.existsSync(marker)) return folders;
  fs.rmSync(path.join(ROOT, 'fleet'), { recursive: true, force: true });
  fs.mkdirSync(folders[0], { recursive: true });
  for (let d = days; d >= 1; --d) writeDay(path.join(folders[0], dayName(d)), linesPerDay);
  for (const logs of folders.slice(1)) fs.cpSync(folders[0], logs, { recursive: true });
  fs.writeFileSync(marker, '');
  return folders;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Milliseconds to the first rows and to the timeline; a timeline that never
// comes (the page gave up, or `timeout` passed) counts as Infinity.
async function firstPaint(browser, url, timeout = 120_000) {
  const page = await openPage(browser, 'about:blank');
  const start = Date.now();
  await page.goto(url);
  await page.waitForFunction(() =>
    document.querySelector('#rows .row:not([hidden]):not(.loading) .text')?.textContent,
  { timeout, polling: 'raf' });
  const rows = Date.now() - start;
  const drawn = await page.waitForFunction(() =>
    (window.logcoreViewer?.snapshot().bars.length ?? 0) > 0 || document.body.dataset.state === 'error',
  { timeout, polling: 'raf' }).then(() => page.evaluate(() => document.body.dataset.state !== 'error'),
                                     () => false);
  const timeline = drawn ? Date.now() - start : Infinity;
  if (drawn) await settled(page);
  return { page, rows, timeline };
}

async function change(page, action) {
  const start = Date.now();
  await action();
  await page.waitForFunction(() => document.body.dataset.state === 'loading', { polling: 'raf' })
    .catch(() => {});
  await page.waitForFunction(() => document.body.dataset.state !== 'loading',
                             { timeout: 120_000, polling: 'raf' });
  return Date.now() - start;
}

async function deepPage(page, date, index) {
  return page.evaluate(async (cursor) => {
    const start = performance.now();
    const reply = await fetch(`/api/entries?cursor=${cursor}&limit=200`);
    await reply.json();
    return performance.now() - start;
  }, `${date}:${index}`);
}

const FLEET_FOLDERS = 1000;

// Runs `work` with a server of its own, stopped however the work ends.
async function withServer(args, work) {
  const server = await startServer(args);
  try {
    return await work(server);
  } finally {
    await server.stop();
  }
}

const rows = [];
const chromium = await launchBrowser();
try {
  if (!FLEET_ONLY) {
    const month = folder('month', 30, Math.round(MIB * 1048576 / 30));
    const million = folder('million', 1, 95_000_000);
    const figures = { rows: [], timeline: [], level: [], text: [] };
    for (let round = 0; round < ROUNDS; ++round) {
      // A server of its own each round: nothing cached from the round before.
      await withServer(['-D', month], async (server) => {
        const { page, rows: first, timeline } = await firstPaint(chromium.browser, server.url);
        figures.rows.push(first);
        figures.timeline.push(timeline);
        figures.level.push(await change(page, () => page.select('#level', 'Error')));
        figures.text.push(await change(page, async () => {
          await page.type('#grep', 'CRC');
          await page.keyboard.press('Enter');
        }));
        await page.close();
      });
    }
    rows.push(['first rows on screen, 30 days', median(figures.rows), 1000]);
    rows.push(['timeline on screen, 30 days', median(figures.timeline), 1000]);
    rows.push(['level change', median(figures.level), 500]);
    rows.push(['text change', median(figures.text), 500]);

    const deep = [];
    await withServer(['-D', million], async (server) => {
      const { page } = await firstPaint(chromium.browser, server.url);
      const date = dayName(1).slice(0, 8);
      for (let round = 0; round < ROUNDS; ++round) {
        for (const index of [10, 500_000, 999_000]) deep.push(await deepPage(page, date, index));
      }
      await page.close();
    });
    rows.push(['a page anywhere in the 1M day', median(deep), 100]);
  }

  const devices = fleet(FLEET_FOLDERS, 30, 48);
  const fleetArgs = devices.flatMap((logs) => ['-D', logs]);
  const fleetFigures = { rows: [], timeline: [] };
  for (let round = 0; round < ROUNDS; ++round) {
    await withServer(fleetArgs, async (server) => {
      const { page, rows: first, timeline } = await firstPaint(chromium.browser, server.url, 60_000);
      fleetFigures.rows.push(first);
      fleetFigures.timeline.push(timeline);
      await page.close();
    });
  }
  rows.push(['first rows on screen, 1,000 folders', median(fleetFigures.rows), 2000]);
  rows.push(['timeline on screen, 1,000 folders', median(fleetFigures.timeline), 2000]);
} finally {
  await chromium.close();
}

console.log(`| viewer, ${MIB} MiB in 30 days; 1,000,000 entries in a day; 1,000 folders of 30 small days | median ms | target | |`);
console.log('|---|---:|---:|---|');
for (const [name, value, target] of rows) {
  const shown = Number.isFinite(value) ? Math.round(value) : 'never';
  console.log(`| ${name} | ${shown} | < ${target} | ${value < target ? 'PASS' : 'FAIL'} |`);
}
