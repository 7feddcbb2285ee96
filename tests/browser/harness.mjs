// What the viewer's tests run: logcore (its path in $LOGCORE), its server on
// a free port, and Debian's chromium through puppeteer-core.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// A logcore built with sanitizers reads a large folder several times slower.
const LOAD_TIME_SCALE = Number(process.env.LOGCORE_TEST_TIME_SCALE || 1);

// Not UTC: a page that mixes up local time and UTC shows it here.
process.env.TZ = process.env.LOGCORE_TEST_TZ || 'Europe/Berlin';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPOSITORY = path.resolve(here, '../..');

if (!fs.existsSync(path.join(here, 'node_modules', 'puppeteer-core'))) {
  throw new Error(`${path.join(here, 'node_modules')} is missing: run scripts/install-deps.sh ` +
                  '(it runs npm ci --prefix tests/browser)');
}
const { default: puppeteer } = await import('puppeteer-core');

export const LOGCORE = process.env.LOGCORE;
if (!LOGCORE || !fs.existsSync(LOGCORE)) {
  throw new Error('Set LOGCORE to the logcore binary (ctest does; by hand: ' +
                  'LOGCORE=build/default/logcore node --test tests/browser/)');
}

export function logcore(args, options = {}) {
  return execFileSync(LOGCORE, args, { encoding: 'utf8', maxBuffer: 1 << 30, ...options });
}

export function jsonLines(text) {
  return text.split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
}

// `logcore serve` until stop(); resolves once it printed where it listens.
export async function startServer(args) {
  const child = spawn(LOGCORE, ['serve', '--listen', '127.0.0.1:0', ...args],
                      { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const url = await new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error(`logcore serve said nothing in 10 s: ${stderr}`)),
                             10_000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const newline = stdout.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      const match = /^logcore serve: listening on (http:\/\/\S+\/)$/.exec(stdout.slice(0, newline));
      if (match) resolve(match[1]);
      else reject(new Error(`unexpected first line from logcore serve: ${stdout.slice(0, newline)}`));
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`logcore serve ended with ${code}: ${stderr}`));
    });
  });
  child.stdout.resume();
  return {
    url,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

function onPath(name) {
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  return null;
}

export function findChromium() {
  const chosen = process.env.LOGCORE_CHROMIUM;
  if (chosen) return chosen;
  const found = onPath('chromium') ?? onPath('chromium-browser');
  if (!found) throw new Error('No chromium on PATH; install Debian\'s chromium or set LOGCORE_CHROMIUM');
  return found;
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'logcore-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: findChromium(), args, headless: true, env: { ...process.env },
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page whose console errors and uncaught exceptions are kept, to be
// checked by the test that opened it; `prepare` runs before it loads.
export async function openPage(browser, url,
                               { width = 1280, height = 720, prepare = null } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  await page.emulateTimezone(process.env.TZ);
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') {
      problems.push({ text: message.text(), url: message.location()?.url ?? '' });
    }
  });
  page.on('pageerror', (error) => problems.push({ text: error.message, url: error.stack ?? '' }));
  page.problems = problems;
  if (prepare) await prepare(page);
  await page.goto(url);
  await settled(page);
  return page;
}

// The page has shown the answer to its latest filters.
export async function settled(page) {
  await page.waitForFunction(() => document.body.dataset.state !== 'loading',
                             { timeout: 10_000 * LOAD_TIME_SCALE });
  // The list draws what arrived on the next frame.
  await page.evaluate(() => new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

export async function snapshot(page) {
  return page.evaluate(() => window.logcoreViewer.snapshot());
}

// Every row of the list, read off the screen one screenful at a time.
export async function visibleRows(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const viewport = document.getElementById('viewport');
    const rows = new Map();
    const read = async () => {
      for (let tries = 0; tries < 500; ++tries) {
        await frame();
        if (!document.querySelector('#rows .row.loading:not([hidden])')) break;
      }
      for (const row of document.querySelectorAll('#rows .row:not([hidden])')) {
        const box = row.getBoundingClientRect();
        const view = viewport.getBoundingClientRect();
        if (box.bottom <= view.top || box.top >= view.bottom) continue;
        const [time, level, module, text] = row.children;
        rows.set(Number(row.dataset.row), {
          epoch: Number(row.dataset.epoch), time: time.textContent, level: level.textContent,
          module: module.textContent, text: text.textContent,
        });
      }
    };
    viewport.scrollTop = 0;
    await read();
    while (viewport.scrollTop + viewport.clientHeight < viewport.scrollHeight - 1) {
      viewport.scrollTop += viewport.clientHeight - 30;
      await read();
    }
    return [...rows.keys()].sort((a, b) => a - b).map((key) => rows.get(key));
  });
}

// An entry as the list shows it.
export function shown(entry) {
  return {
    epoch: entry.epoch,
    level: entry.level_name ?? String(entry.level),
    module: entry.module,
    text: entry.text,
  };
}

export function withoutTime(row) {
  const { time, ...rest } = row;
  return rest;
}
