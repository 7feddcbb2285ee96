// The viewer page in Debian's chromium against `logcore serve --store` on a
// ClickHouse server of the test's own (scripts/clickhouse-scratch-server.sh,
// free ports on 127.0.0.1, stopped by its pid): the devices are offered and
// their rows shown; with the store gone, the page says so.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { REPOSITORY, launchBrowser, openPage, startServer, visibleRows } from './harness.mjs';

const SERVER = '/usr/sbin/clickhouse-server';
const missing = fs.existsSync(SERVER) ? null : `no ${SERVER}`;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function sql(url, statement, body = '') {
  const response = await fetch(`${url}/?query=${encodeURIComponent(statement)}`,
                               { method: 'POST', body });
  const text = await response.text();
  if (!response.ok) throw new Error(`the store refused ${statement}: ${text}`);
  return text;
}

let root;
let store;
let storeUrl;
let viewer;
let chromium;

// Two devices, a few entries each in the last minutes, so the page's first range holds them.
const now = Math.floor(Date.now() / 1000);
const ROWS = [
  ['gw1', now - 300, 50, 0x10000, 'NetMgr', 'WAN: carrier lost'],
  ['gw1', now - 200, 25, 0x10000, 'NetMgr', 'WAN: carrier back'],
  ['gw2', now - 250, 75, 0x30000, '', 'Board temperature high'],
  ['gw2', now - 100, 100, 0x30000, '', 'Board shut down'],
];

function localDate(epoch) {
  const day = new Date(epoch * 1000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}

before(async () => {
  if (missing) return;
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'logcore-store-page-'));
  const [http, tcp] = [await freePort(), await freePort()];
  store = spawn(path.join(REPOSITORY, 'scripts/clickhouse-scratch-server.sh'),
                [path.join(root, 'store'), String(http), String(tcp)], { stdio: 'ignore' });
  storeUrl = `http://127.0.0.1:${http}`;
  for (let tries = 0; ; ++tries) {
    try {
      if ((await fetch(`${storeUrl}/ping`)).ok) break;
    } catch {
      // not yet
    }
    if (tries > 600 || store.exitCode !== null) throw new Error('the store did not start');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const schema = fs.readFileSync(path.join(REPOSITORY, 'contrib/clickhouse/logpi-store.sql'), 'utf8');
  for (const statement of schema.replace(/--.*$/gm, '').split(';')) {
    if (statement.trim()) await sql(storeUrl, statement);
  }
  const tsv = ROWS.map(([device, instant, level, id, name, text], i) =>
    [device, localDate(instant), '1f.1', (i + 1) * 40, i * 40, instant, 3600, level, id, name, text,
     now].join('\t')).join('\n') + '\n';
  await sql(storeUrl, 'INSERT INTO logpi.entries FORMAT TabSeparated', tsv);
  viewer = await startServer(['--store', storeUrl, '--module-name', '0x30000=Sensors']);
  chromium = await launchBrowser();
});

after(async () => {
  await chromium?.close();
  await viewer?.stop();
  if (store && store.exitCode === null) {
    const ended = new Promise((resolve) => store.once('exit', resolve));
    store.kill('SIGTERM');
    await ended;
  }
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('the page offers the store\'s devices and shows their rows', { skip: missing ?? false }, async () => {
  const page = await openPage(chromium.browser, viewer.url);
  const devices = await page.$$eval('#folder-list label', (labels) =>
    labels.map((label) => label.textContent.trim()));
  assert.deepEqual(devices, ['gw1 2', 'gw2 2'], 'each device with its entries');
  const rows = await visibleRows(page);
  assert.deepEqual(rows.map((row) => row.text),
                   ['WAN: carrier lost', 'Board temperature high', 'WAN: carrier back',
                    'Board shut down']);
  assert.deepEqual(rows.map((row) => row.module), ['NetMgr', 'Sensors', 'NetMgr', 'Sensors']);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('with the store gone the page names it, not a blank page', { skip: missing ?? false },
     async () => {
  const ended = new Promise((resolve) => store.once('exit', resolve));
  store.kill('SIGTERM');
  await ended;
  const page = await openPage(chromium.browser, viewer.url);
  const banner = await page.$eval('#folder-banner', (box) => (box.hidden ? '' : box.textContent));
  assert.match(banner, /no answer from/);
  await page.close();
});
