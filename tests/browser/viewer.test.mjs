// The viewer page in Debian's chromium against `logcore serve` on a fixture
// folder; what the page shows is held against what `logcore search` and
// `logcore stats` say for the same filters.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  BAD_BYTE_TEXT, INCIDENT_DAY, MARKUP_TEXT, NAMES, QUIET_DAY, buildFixture, buildLargeFixture,
  dayFileName, epochAt, localDay,
} from './fixture.mjs';
import {
  REPOSITORY, jsonLines, launchBrowser, logcore, openPage, settled, shown, snapshot, startServer,
  visibleRows, withoutTime,
} from './harness.mjs';

const NAME_ARGS = NAMES.flatMap((name) => ['--module-name', name]);
const PRESET_SINCE = { '1h': '-1h', today: 'today', '7d': '-7d' };

// The command-line words for the filters in a page URL's query.
function filterArgs(query) {
  const args = [];
  const time = (value) => (/^\d+$/.test(value) ? `@${value}` : value);
  const since = query.get('range') ? PRESET_SINCE[query.get('range')] : query.get('since');
  args.push('--since', since ? time(since) : '@0');
  if (query.get('until')) args.push('--until', time(query.get('until')));
  if (query.get('level')) args.push('--level', query.get('level'));
  for (const module of query.getAll('module')) args.push('--module', module);
  if (query.get('grep')) args.push('--grep', query.get('grep'));
  if (query.get('icase') === '1') args.push('--ignore-case');
  return args;
}

function searchFor(root, query) {
  return jsonLines(logcore(['--dir', root, 'search', '--format', 'jsonl', '--no-pager',
                            ...NAME_ARGS, ...filterArgs(query)]));
}

function statsFor(root, query, by) {
  return jsonLines(logcore(['--dir', root, 'stats', '--format', 'jsonl', '--by', by,
                            ...NAME_ARGS, ...filterArgs(query)]))
    .filter((line) => line.type === by);
}

const pageQuery = (page) => new URL(page.url()).searchParams;

function counts(bucket) {
  const { epoch, entries, critical, error, warning, verbose } = bucket;
  return { epoch, entries, critical, error, warning, verbose };
}

// The counts a drawn bar stands for, read back from its segments' heights.
function drawnCounts(snap) {
  const { highest, plot } = snap.scale;
  return snap.bars.map((bar) => {
    const result = { epoch: bar.epoch, entries: 0, critical: 0, error: 0, warning: 0, verbose: 0 };
    for (const segment of bar.segments) {
      const count = Math.round(segment.height / plot * highest);
      result[segment.name] += count;
      result.entries += count;
    }
    return result;
  });
}

let fixture;
let server;
let chromium;
let page;

async function openViewer(query = '', size) {
  page = await openPage(chromium.browser, `${server.url}${query ? `?${query}` : ''}`, size);
  return page;
}

async function listMatchesSearch(root = fixture.root) {
  const expected = searchFor(root, pageQuery(page)).map(shown);
  const rows = (await visibleRows(page)).map(withoutTime);
  assert.deepEqual(rows, expected);
  return rows;
}

// Waits for the answer to what an action on the page changed.
async function whenSettled(action) {
  await action();
  await settled(page);
}

// The browser reports every 400 on the console; the refused requests must be
// the page's only complaint.
function dropRefusals(opened) {
  const refused = (p) => p.url.includes('/api/') && /\b400\b/.test(p.text);
  assert.ok(opened.problems.some(refused), 'the server refused a request');
  opened.problems.splice(0, Infinity, ...opened.problems.filter((p) => !refused(p)));
}

async function cellShowing(kind, text) {
  const handle = await page.evaluateHandle((selector, wanted) =>
    [...document.querySelectorAll(selector)].find((cell) => cell.textContent === wanted),
    `#rows .row:not([hidden]) .${kind}`, text);
  const cell = handle.asElement();
  assert.ok(cell, `a ${kind} cell shows ${text}`);
  return cell;
}

before(async () => {
  fixture = buildFixture();
  server = await startServer(['--dir', fixture.root, ...NAME_ARGS]);
  chromium = await launchBrowser();
});

after(async () => {
  await chromium?.close();
  await server?.stop();
  if (fixture) fs.rmSync(fixture.root, { recursive: true, force: true });
});

afterEach(async () => {
  const problems = page?.problems ?? [];
  await page?.close();
  page = null;
  assert.deepEqual(problems, [], 'the console stayed free of errors');
});

const incidentDay = `since=${epochAt(INCIDENT_DAY, 0)}&until=${epochAt(INCIDENT_DAY - 1, 0) - 1}`;
const incidentHour = `since=${epochAt(INCIDENT_DAY, 14)}&until=${epochAt(INCIDENT_DAY, 15) - 1}`;

describe('the list shows what logcore search finds', () => {
  const cases = [
    { name: 'the whole folder', query: '' },
    { name: 'one day', query: incidentDay },
    { name: 'a minimum level', query: 'level=Error' },
    { name: 'two modules', query: 'module=NetMgr&module=WebUI' },
    { name: 'a regular expression ignoring case', query: 'grep=^wan:|LTE&icase=1' },
    { name: 'a preset range', query: 'range=7d&level=Warning' },
    { name: 'a range of levels', query: 'level=err..crit' },
  ];
  for (const { name, query } of cases) {
    test(name, async () => {
      await openViewer(query);
      const rows = await listMatchesSearch();
      assert.ok(rows.length > 0, 'the case shows entries');
    });
  }

  test('markup and bytes that are no UTF-8 arrive as text', async () => {
    await openViewer(incidentDay);
    const rows = await visibleRows(page);
    assert.ok(rows.some((row) => row.text === MARKUP_TEXT));
    const damaged = BAD_BYTE_TEXT.toString('utf8');
    assert.ok(damaged.includes('\ufffd'));
    assert.ok(rows.some((row) => row.text === damaged));
    assert.equal(await page.$$eval('#rows b', (found) => found.length), 0);
  });

  test('the search is highlighted in the rows', async () => {
    await openViewer('grep=carrier (lost|back)');
    const marks = await page.$$eval('#rows .row:not([hidden]) mark', (found) =>
      found.map((mark) => mark.textContent));
    assert.ok(marks.length >= 2);
    for (const mark of marks) assert.match(mark, /^carrier (lost|back)$/);
  });

  test('a million entries keep a screenful of rows in the page', async () => {
    const large = buildLargeFixture(1_000_000);
    const big = await startServer(['-D', large.logs]);
    try {
      page = await openPage(chromium.browser, big.url);
      const total = 1_000_000;
      for (const fraction of [0, 0.37, 0.5, 0.999, 1]) {
        const first = await page.evaluate(async (at) => {
          const viewport = document.getElementById('viewport');
          viewport.scrollTop = (viewport.scrollHeight - viewport.clientHeight) * at;
          for (let tries = 0; tries < 300; ++tries) {
            await new Promise((resolve) => requestAnimationFrame(resolve));
            if (!document.querySelector('#rows .row.loading:not([hidden])')) break;
          }
          const row = document.querySelector('#rows .row:not([hidden])');
          return { index: Number(row.dataset.row), text: row.children[3].textContent,
                   inPage: document.querySelectorAll('#rows .row').length };
        }, fraction);
        assert.equal(first.text, `entry ${first.index}`, `at ${fraction} of the list`);
        assert.ok(first.inPage < 60, `${first.inPage} rows in the page`);
        if (fraction === 1) assert.ok(first.index > total - 60);
      }
    } finally {
      // The page first: a server that goes away under a live stream is no
      // fault of the page's.
      const problems = page?.problems ?? [];
      await page?.close();
      page = null;
      await big.stop();
      fs.rmSync(large.root, { recursive: true, force: true });
      assert.deepEqual(problems, [], 'the console stayed free of errors');
    }
  });
});

describe('the timeline', () => {
  const cases = [
    { name: 'the whole folder, by day', query: '', bucket: 'day' },
    { name: 'seven days, by hour', query: 'range=7d', bucket: 'hour' },
    { name: 'one day of errors, by hour', query: `${incidentDay}&level=Error`, bucket: 'hour' },
    { name: 'one module and a search, by hour',
      query: `${incidentDay}&module=Sensors&grep=temperature`, bucket: 'hour' },
  ];
  for (const { name, query, bucket } of cases) {
    test(`counts as logcore stats: ${name}`, async () => {
      await openViewer(query);
      const drawn = await snapshot(page);
      assert.equal(drawn.bucket, bucket);
      assert.deepEqual(drawnCounts(drawn), statsFor(fixture.root, pageQuery(page), bucket)
        .map(counts));
    });
  }

  test('counts by minute for the hour of the incident', async () => {
    const query = incidentHour;
    await openViewer(query);
    const info = await (await fetch(`${server.url}api/info`)).json();
    const classes = [...info.level_classes].sort((a, b) => b.min - a.min);
    const expected = new Map();
    for (const entry of searchFor(fixture.root, new URLSearchParams(query))) {
      const epoch = Math.floor(entry.epoch / 60) * 60;
      const bar = expected.get(epoch) ??
        { epoch, entries: 0, critical: 0, error: 0, warning: 0, verbose: 0 };
      bar.entries += 1;
      bar[classes.find((c) => entry.level >= c.min).name] += 1;
      expected.set(epoch, bar);
    }
    const drawn = await snapshot(page);
    assert.equal(drawn.bucket, 'minute');
    assert.deepEqual(drawnCounts(drawn), [...expected.values()]);
  });

  test('bars stack the worst class lowest, in the level colours of the list', async () => {
    await openViewer(incidentDay);
    const drawn = await snapshot(page);
    const colours = await page.evaluate(() => Object.fromEntries(
      ['critical', 'error', 'warning', 'verbose'].map((name) => [name,
        getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim()])));
    const order = ['critical', 'error', 'warning', 'verbose'];
    const stacked = drawn.bars.find((bar) => bar.segments.length === 4);
    assert.ok(stacked, 'an hour with every class');
    assert.deepEqual(stacked.segments.map((s) => s.name), order);
    for (const bar of drawn.bars) {
      for (const segment of bar.segments) assert.equal(segment.colour, colours[segment.name]);
    }
    assert.equal(new Set(Object.values(colours)).size, 4);
  });

  test('hovering a bar shows its counts', async () => {
    await openViewer(incidentDay);
    const drawn = await snapshot(page);
    const busiest = drawnCounts(drawn).reduce((a, b) => (b.entries > a.entries ? b : a));
    const box = await page.$eval('#timeline-canvas', (c) => c.getBoundingClientRect().toJSON());
    const middle = busiest.epoch + 1800;
    const x = box.left + (middle - drawn.span.since) / (drawn.span.until - drawn.span.since) * box.width;
    await page.mouse.move(x, box.top + box.height - 30);
    await page.waitForSelector('#tooltip:not([hidden])');
    const tip = await page.$eval('#tooltip', (t) => t.textContent);
    assert.match(tip, new RegExp(`^${busiest.entries} entries$`, 'm'));
    for (const name of ['critical', 'error', 'warning', 'verbose']) {
      if (busiest[name]) assert.match(tip, new RegExp(`^${name}: ${busiest[name]}$`, 'm'));
    }
  });

  test('a drag selects whole buckets and narrows the list and the URL', async () => {
    await openViewer(incidentDay);
    const drawn = await snapshot(page);
    const box = await page.$eval('#timeline-canvas', (c) => c.getBoundingClientRect().toJSON());
    const xOf = (epoch) =>
      box.left + (epoch - drawn.span.since) / (drawn.span.until - drawn.span.since) * box.width;
    const y = box.top + box.height / 2;
    await whenSettled(async () => {
      await page.mouse.move(xOf(epochAt(INCIDENT_DAY, 13, 30)), y);
      await page.mouse.down();
      await page.mouse.move(xOf(epochAt(INCIDENT_DAY, 15, 30)), y, { steps: 8 });
      await page.mouse.up();
    });
    const query = pageQuery(page);
    assert.equal(query.get('since'), String(epochAt(INCIDENT_DAY, 13)));
    assert.equal(query.get('until'), String(epochAt(INCIDENT_DAY, 16) - 1));
    const rows = await listMatchesSearch();
    assert.ok(rows.length > 50 && rows.every((row) =>
      row.epoch >= epochAt(INCIDENT_DAY, 13) && row.epoch < epochAt(INCIDENT_DAY, 16)));
  });
});

describe('filters', () => {
  test('the module list offers the named modules, silent ones too, and tells unnamed apart',
       async () => {
    await openViewer(incidentDay);
    const offered = await page.$$eval('#module-list input', (boxes) => boxes.map((b) => b.value));
    for (const name of ['NetMgr', 'Firmware', 'Sensors', 'WebUI', 'Modem', '0x50000', '0x51000']) {
      assert.ok(offered.includes(name), `${name} among ${offered}`);
    }
    assert.equal(new Set(offered).size, offered.length);

    await page.click('#modules summary');
    await whenSettled(() => page.click('#module-list input[value="Firmware"]'));
    await whenSettled(() => page.click('#module-list input[value="0x50000"]'));
    assert.deepEqual(pageQuery(page).getAll('module'), ['Firmware', '0x50000']);
    await listMatchesSearch();
  });

  test('a click on a module adds it to the filters', async () => {
    await openViewer(incidentHour);
    const cell = await cellShowing('module', 'Sensors');
    await whenSettled(() => cell.click());
    assert.deepEqual(pageQuery(page).getAll('module'), ['Sensors']);
    const rows = await listMatchesSearch();
    assert.ok(rows.length > 0 && rows.every((row) => row.module === 'Sensors'));
  });

  test('a click on a module without a name of its own filters by its id', async () => {
    await openViewer(`${incidentDay}&grep=Relay`);
    // Rows are drawn on the frame after their page arrives.
    const cell = (await page.waitForFunction(() =>
      [...document.querySelectorAll('#rows .row:not([hidden]) .module')]
        .find((c) => c.title.includes('(0x51000)')),
    { timeout: 10_000 })).asElement();
    assert.ok(cell, 'a row of module 0x51000');
    await whenSettled(() => cell.click());
    assert.deepEqual(pageQuery(page).getAll('module'), ['0x51000']);
    const rows = await listMatchesSearch();
    assert.ok(rows.length > 0);
    assert.equal(await page.$eval('#module-list input:checked', (box) => box.value), '0x51000');
  });

  test('a click on a level makes it the minimum level', async () => {
    await openViewer(incidentHour);
    const cell = await cellShowing('level', 'Error');
    await whenSettled(() => cell.click());
    assert.equal(pageQuery(page).get('level'), 'Error');
    assert.equal(await page.$eval('#level', (select) => select.value), 'Error');
    await listMatchesSearch();
  });

  test('the URL sets the controls, and the back button restores them', async () => {
    const since = epochAt(INCIDENT_DAY, 12);
    const until = epochAt(INCIDENT_DAY, 16) - 1;
    const query = `since=${since}&until=${until}&level=Warning&module=NetMgr&module=Sensors` +
                  '&grep=carrier%7Ctemperature&icase=1';
    await openViewer(query);
    const controls = () => page.evaluate(() => ({
      since: document.getElementById('since').value,
      until: document.getElementById('until').value,
      level: document.getElementById('level').value,
      modules: [...document.querySelectorAll('#module-list input:checked')]
        .map((box) => box.value).sort(),
      grep: document.getElementById('grep').value,
      icase: document.getElementById('icase').checked,
    }));
    const local = (epoch) => {
      const d = new Date(epoch * 1000);
      const p = (n) => String(n).padStart(2, '0');
      // The input's value leaves out seconds that are zero.
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:` +
             `${p(d.getMinutes())}${d.getSeconds() ? `:${p(d.getSeconds())}` : ''}`;
    };
    const fromUrl = {
      since: local(since), until: local(until), level: 'Warning', modules: ['NetMgr', 'Sensors'],
      grep: 'carrier|temperature', icase: true,
    };
    assert.deepEqual(await controls(), fromUrl);
    const first = await listMatchesSearch();
    assert.ok(first.length > 0);

    await whenSettled(() => page.click('[data-range="7d"]'));
    assert.equal(pageQuery(page).get('range'), '7d');
    assert.equal(pageQuery(page).get('since'), null);
    await listMatchesSearch();

    await whenSettled(() => page.goBack());
    assert.equal(new URL(page.url()).search, `?${query}`);
    assert.deepEqual(await controls(), fromUrl);
    assert.deepEqual(await listMatchesSearch(), first);
  });

  test('a regular expression that does not compile is shown beside the text field', async () => {
    await openViewer(incidentDay);
    await whenSettled(async () => {
      await page.type('#grep', 'carrier (lost');
      await page.keyboard.press('Enter');
    });
    const shownError = await page.evaluate(() => ({
      message: document.getElementById('grep-error').textContent,
      invalid: document.getElementById('grep').getAttribute('aria-invalid'),
      banner: document.getElementById('banner').hidden,
    }));
    assert.notEqual(shownError.message, '');
    assert.equal(shownError.invalid, 'true');
    assert.equal(shownError.banner, true);

    await whenSettled(async () => {
      await page.$eval('#grep', (input) => { input.value = ''; });
      await page.type('#grep', 'carrier (lost|back)');
      await page.keyboard.press('Enter');
    });
    assert.equal(await page.$eval('#grep-error', (e) => e.textContent), '');
    assert.equal((await listMatchesSearch()).length, 2);
    dropRefusals(page);
  });

  const refusals = [
    { name: 'a level with no name', query: 'level=Bogus', field: 'level', shownAt: 'level-error' },
    { name: 'a start that is no time', query: 'since=noon-ish', field: 'since',
      shownAt: 'range-error' },
    { name: 'an end that is no time', query: `since=${epochAt(4, 0)}&until=2026-13-45`,
      field: 'until', shownAt: 'range-error' },
  ];
  for (const { name, query, field, shownAt } of refusals) {
    test(`a link with ${name} is shown beside its field`, async () => {
      await openViewer(query);
      const shownError = await page.evaluate((f, at) => ({
        message: document.getElementById(at).textContent,
        invalid: document.getElementById(f).getAttribute('aria-invalid'),
        banner: document.getElementById('banner').hidden,
        state: document.body.dataset.state,
      }), field, shownAt);
      assert.match(shownError.message, new RegExp(`^${field}: `));
      assert.deepEqual({ ...shownError, message: '' },
                       { message: '', invalid: 'true', banner: true, state: 'error' });
      dropRefusals(page);
    });
  }

  for (const name of ['LTE', 'Bogus']) {
    test(`a module name not in force (${name}) is refused beside the modules as the CLI does`,
      async () => {
        await openViewer(`${incidentDay}&module=${name}`);
        let said = '';
        try {
          searchFor(fixture.root, pageQuery(page));
        } catch (error) {
          said = String(error.stderr);
        }
        assert.match(said, /^logcore: --module: /);
        const shownError = await page.evaluate(() => ({
          message: document.getElementById('module-error').textContent,
          state: document.body.dataset.state,
        }));
        assert.deepEqual(shownError, { message: said.slice('logcore: --'.length).trimEnd(),
                                       state: 'error' });
        dropRefusals(page);
      });
  }

  test('an empty last hour says what the folder holds and where to look, as the CLI does',
    async () => {
      await openViewer('range=1h');
      const said = await page.$eval('#empty', (p) => ({ hidden: p.hidden, text: p.textContent }));
      assert.equal(said.hidden, false);
      const newest = dayFileName(localDay(1)).slice(0, 8).replace(/(....)(..)(..)/, '$1-$2-$3');
      assert.match(said.text, new RegExp(`^no entries from .+ to .+; \\S+ holds .+ \u2026 ` +
                                         `${newest}; try since ${newest}$`));
    });

  test('the download links carry the filters', async () => {
    await openViewer(`${incidentDay}&module=NetMgr&grep=carrier`);
    for (const format of ['jsonl', 'raw']) {
      const href = await page.$eval(`#download-${format}`, (a) => a.href);
      const response = await fetch(href);
      assert.equal(response.status, 200);
      const query = pageQuery(page);
      const expected = logcore(['--dir', fixture.root, 'search', '--format', format, '--no-pager',
                                ...NAME_ARGS, ...filterArgs(query)], { encoding: 'buffer' });
      // The viewer names a day file by its folder's label, not by where the folder lies.
      const label = path.basename(fixture.root);
      // Its entries say their identity in the context answer alone.
      const named = expected.toString('latin1')
        .replace(/"day_file":"[^"]*\//g, `"day_file":"${label}-`)
        .replace(/,"cursor":"[^"]*"/g, '');
      assert.equal(Buffer.from(await response.arrayBuffer()).toString('latin1'), named, format);
    }
  });
});

describe('live', () => {
  let live;
  let liveServer;

  before(async () => {
    live = buildFixture();
    liveServer = await startServer(['--dir', live.root, ...NAME_ARGS]);
  });

  after(async () => {
    await liveServer?.stop();
    if (live) fs.rmSync(live.root, { recursive: true, force: true });
  });

  // The plug-in logs its own start and stop around every session: the live
  // pages look at NetMgr alone.
  const write = (level, text) =>
    logcore(['--dir', live.root, 'write', '--module', '0x10000', '--level', level, text]);

  test('a line written through the plug-in appears at the bottom within 2 s', async () => {
    page = await openPage(chromium.browser, `${liveServer.url}?since=${epochAt(4, 0)}&module=NetMgr`);
    await page.waitForFunction(() => document.body.dataset.live === 'open');
    const before_ = await snapshot(page);

    const text = 'WAN: carrier lost on eth0 <again> & again';
    write('Error', text);
    const written = Date.now();
    await page.waitForFunction((wanted) => {
      const rows = [...document.querySelectorAll('#rows .row:not([hidden])')];
      return rows.at(-1)?.children[3].textContent === wanted;
    }, { timeout: 2000 }, text);
    assert.ok(Date.now() - written < 2000);

    const row = await page.$eval('#rows .row:not([hidden]):last-of-type', (r) => ({
      level: r.children[1].textContent, module: r.children[2].textContent,
      bottom: r.getBoundingClientRect().bottom,
      viewBottom: document.getElementById('viewport').getBoundingClientRect().bottom,
    }));
    assert.equal(row.level, 'Error');
    assert.equal(row.module, 'NetMgr');
    assert.ok(row.bottom <= row.viewBottom + 1, 'the view followed to the new line');

    const now = await snapshot(page);
    assert.equal(now.total, before_.total + 1);
    const sum = (snap, name) => drawnCounts(snap).reduce((n, bar) => n + bar[name], 0);
    assert.equal(sum(now, 'error'), sum(before_, 'error') + 1);
    assert.deepEqual(drawnCounts(now), statsFor(live.root, pageQuery(page), now.bucket)
      .map(counts));
  });

  test('a line written while the page loads, before its stream stands, shows once', async () => {
    const text = 'written while the page loaded';
    const url = `${liveServer.url}?since=${epochAt(4, 0)}&module=NetMgr`;
    page = await openPage(chromium.browser, url, {
      // The line reaches the file after the page has counted, before the
      // server prepares the stream: in neither unless the page catches up.
      prepare: async (p) => {
        await p.setRequestInterception(true);
        let written = false;
        p.on('request', (request) => {
          if (!written && request.url().includes('/api/follow')) {
            written = true;
            write('Error', text);
          }
          request.continue();
        });
      },
    });
    await page.waitForFunction((wanted) => {
      const rows = [...document.querySelectorAll('#rows .row:not([hidden])')];
      return rows.some((row) => row.children[3].textContent === wanted);
    }, { timeout: 2000 }, text);
    const expected = searchFor(live.root, pageQuery(page));
    assert.equal((await snapshot(page)).total, expected.length);
    assert.deepEqual((await visibleRows(page)).slice(-3).map((row) => row.text),
                     expected.slice(-3).map((entry) => entry.text));
  });

  test('a reader scrolled up stays where they are', async () => {
    page = await openPage(chromium.browser, `${liveServer.url}?since=${epochAt(QUIET_DAY, 0)}&module=NetMgr`);
    await page.waitForFunction(() => document.body.dataset.live === 'open');
    await page.$eval('#viewport', (v) => { v.scrollTop = 0; });
    const { total } = await snapshot(page);
    write('Warning', 'Fan at 4800 rpm & rising');
    await page.waitForFunction((count) => window.logcoreViewer.snapshot().total === count,
                               { timeout: 2000 }, total + 1);
    assert.equal(await page.$eval('#viewport', (v) => v.scrollTop), 0);
    assert.match(await page.$eval('#status', (s) => s.textContent), new RegExp(`${total + 1}`));
  });

  test('a line that arrived live opens in its context by its own name', async () => {
    // Stamped before the lines above it: its place among its date's entries
    // is not where it arrived.
    const text = 'live line stamped at midnight';
    page = await openPage(chromium.browser, `${liveServer.url}?since=${epochAt(4, 0)}&module=NetMgr`);
    await page.waitForFunction(() => document.body.dataset.live === 'open');
    write('Error', 'a live line before it');
    logcore(['--dir', live.root, 'write', '--module', '0x10000', '--level', 'Error', '--time',
             '00:00:01', text]);
    const row = await page.waitForFunction((wanted) =>
      [...document.querySelectorAll('#rows .row:not([hidden])')]
        .find((r) => r.children[3].textContent === wanted), { timeout: 2000 }, text);
    await row.asElement().click();
    await page.waitForFunction(() => window.logcoreViewer.snapshot().context !== null);
    assert.equal(await page.$eval('#context-rows .row.target', (r) => r.children[3].textContent),
                 text);
    assert.match(new URL(page.url()).hash, /^#entry=[^:]+:\d{8}\.txt:\d+:\d+:[0-9a-f]{8}$/);
  });

  test('a range that ends in the past opens no live stream', async () => {
    page = await openPage(chromium.browser, `${liveServer.url}?${incidentDay}`);
    assert.equal(await page.evaluate(() => document.body.dataset.live ?? null), null);
  });
});

const SCREENSHOTS = process.env.LOGCORE_SCREENSHOTS === '1';

async function picture(file) {
  if (SCREENSHOTS) await page.screenshot({ path: path.join(REPOSITORY, 'docs', file) });
}

// The text of the rows on screen, and of one kind of cell in them.
async function cells(kind) {
  return page.$$eval(`#rows .row:not([hidden]) .${kind}`, (found) =>
    found.map((cell) => cell.textContent));
}

async function press(...keys) {
  for (const key of keys) await page.keyboard.press(key);
}

describe('devices', () => {
  let devices;
  let second;
  const gw2Texts = ['gw2: relay K3 tripped', 'gw2: relay K3 reset', 'gw2: door contact open'];
  before(async () => {
    second = fs.mkdtempSync(path.join(path.dirname(fixture.root), 'logcore-viewer-gw2-'));
    fs.mkdirSync(path.join(second, 'logs'));
    fs.writeFileSync(path.join(second, 'logs', dayFileName(localDay(INCIDENT_DAY))),
                     gw2Texts.map((text, i) => `TM=14:5${i + 5}:00;LV=75;PI=10000;TX=${text}\n`)
                       .join(''));
    devices = await startServer(['-D', fixture.logs, '-D', path.join(second, 'logs'),
                                 '--label', `gw1=${fixture.logs}`,
                                 '--label', `gw2=${path.join(second, 'logs')}`, ...NAME_ARGS]);
  });
  after(async () => {
    await devices?.stop();
    if (second) fs.rmSync(second, { recursive: true, force: true });
  });

  test('with two folders each row names its device, and the picker narrows to one', async () => {
    page = await openPage(chromium.browser, `${devices.url}?${incidentHour}&level=Error`);
    const labels = await cells('folder');
    assert.ok(labels.length > 0);
    assert.ok(labels.every((label) => label === 'gw1' || label === 'gw2'), labels.join());
    assert.ok(labels.includes('gw2'), 'the second device shows among the first');
    assert.equal(await page.$eval('#list .row.head .folder', (cell) =>
      getComputedStyle(cell).display), 'block');
    await picture('viewer-devices.png');

    await page.click('#folders summary');
    const gw1 = await page.$('#folder-list input[value="gw1"]');
    await whenSettled(() => gw1.click());
    assert.deepEqual(pageQuery(page).getAll('folder'), ['gw2']);
    const rows = await visibleRows(page);
    assert.deepEqual(rows.map((row) => row.text), gw2Texts);
    // One device chosen: the column has nothing to tell apart.
    assert.equal(await page.$eval('#list .row.head .folder', (cell) =>
      getComputedStyle(cell).display), 'none');
  });

  test('a permalink opens the same entry on a server that reads other folders beside it',
       async () => {
    // Two more devices whose lines come before gw2's that day: the place of
    // an entry among all of its date differs between the servers.
    const more = ['gw3', 'gw4'].map((label) => {
      const logs = fs.mkdtempSync(path.join(path.dirname(fixture.root), `logcore-viewer-${label}-`));
      fs.writeFileSync(path.join(logs, dayFileName(localDay(INCIDENT_DAY))),
                       [0, 1, 2].map((i) => `TM=14:5${i}:00;LV=75;PI=10000;TX=${label} ${i}\n`)
                         .join(''));
      return { label, logs };
    });
    const wider = await startServer([
      ...more.flatMap(({ label, logs }) => ['-D', logs, '--label', `${label}=${logs}`]),
      '-D', path.join(second, 'logs'), '--label', `gw2=${path.join(second, 'logs')}`,
      '-D', fixture.logs, '--label', `gw1=${fixture.logs}`, ...NAME_ARGS]);
    const opened = async (url) => {
      page = await openPage(chromium.browser, url);
      await page.waitForFunction(() => window.logcoreViewer.snapshot().context !== null);
      const seen = await page.evaluate(() => ({
        target: document.querySelector('#context-rows .row.target').children[3].textContent,
        device: document.querySelector('#context-detail dd.device').textContent,
      }));
      const problems = page.problems;
      await page.close();
      page = null;
      assert.deepEqual(problems, []);
      return seen;
    };
    try {
      page = await openPage(chromium.browser, `${wider.url}?${incidentHour}&folder=gw2`);
      const row = await page.evaluateHandle((wanted) =>
        [...document.querySelectorAll('#rows .row:not([hidden])')]
          .find((r) => r.children[3].textContent === wanted), gw2Texts[1]);
      await row.asElement().click();
      await page.waitForFunction(() => window.logcoreViewer.snapshot().context !== null);
      const { hash } = new URL(page.url());
      await page.close();
      page = null;
      assert.match(hash, /^#entry=gw2:/);
      const expected = { target: gw2Texts[1], device: 'gw2' };
      assert.deepEqual(await opened(`${devices.url}${hash}`), expected);
      assert.deepEqual(await opened(`${wider.url}${hash}`), expected);
    } finally {
      await wider.stop();
      for (const { logs } of more) fs.rmSync(logs, { recursive: true, force: true });
    }
  });

  test('at 400 px each row of several devices shows its level as its edge and its device',
    async () => {
      page = await openPage(chromium.browser, `${devices.url}?${incidentHour}&level=Warning`,
                            { width: 400, height: 700 });
      const rows = await page.$$eval('#rows .row:not([hidden])', (found) => found.map((row) => {
        const levelClass = ['critical', 'error', 'warning', 'verbose']
          .find((name) => row.classList.contains(name));
        const folder = row.querySelector('.folder');
        const box = folder.getBoundingClientRect();
        return {
          levelClass,
          edge: getComputedStyle(row).borderLeftColor,
          colour: getComputedStyle(row).getPropertyValue(`--${levelClass}`).trim(),
          folder: folder.textContent,
          folderShown: getComputedStyle(folder).display !== 'none' && box.width > 0 &&
            box.right <= innerWidth,
        };
      }));
      assert.ok(rows.some((row) => row.folder === 'gw2') && rows.some((row) => row.folder === 'gw1'));
      const rgb = await page.evaluate((colours) => colours.map((colour) => {
        const probe = document.createElement('i');
        probe.style.color = colour;
        document.body.append(probe);
        const value = getComputedStyle(probe).color;
        probe.remove();
        return value;
      }), rows.map((row) => row.colour));
      rows.forEach((row, i) => {
        assert.equal(row.edge, rgb[i], `a ${row.levelClass} row's edge`);
        assert.ok(row.folderShown, `the device of a ${row.levelClass} row`);
      });
    });

  test('one folder shows no device column and no picker', async () => {
    await openViewer(incidentHour);
    assert.equal(await page.$eval('#folder-group', (group) => getComputedStyle(group).display),
                 'none');
    assert.equal(await page.$eval('#rows .row:not([hidden]) .folder', (cell) =>
      getComputedStyle(cell).display), 'none');
  });

  test('a folder that is missing is named in a banner', async () => {
    const gone = path.join(second, 'gone', 'logs');
    const missing = await startServer(['-D', fixture.logs, '-D', gone, '--label', `gone=${gone}`]);
    try {
      page = await openPage(chromium.browser, `${missing.url}?${incidentHour}`);
      const banner = await page.$eval('#folder-banner', (p) => ({ hidden: p.hidden,
                                                                  text: p.textContent }));
      assert.equal(banner.hidden, false);
      assert.match(banner.text, /^gone: no such folder/);
      // What the other folder holds is still shown.
      assert.ok((await snapshot(page)).total > 0);
      await picture('viewer-missing.png');
    } finally {
      const problems = page?.problems ?? [];
      await page?.close();
      page = null;
      await missing.stop();
      assert.deepEqual(problems, [], 'the console stayed free of errors');
    }
  });
});

test('the newest rows show while the range is counted, and the page says it is loading',
  async () => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const prepare = async (opened) => {
      await opened.setRequestInterception(true);
      opened.on('request', (request) => {
        if (request.url().includes('/api/histogram')) held.then(() => request.continue());
        else request.continue();
      });
    };
    const opening = openViewer(incidentHour, { prepare });
    const waiting = await chromium.browser.waitForTarget((target) =>
      target.url().startsWith(server.url));
    const early = await waiting.page();
    await early.waitForFunction(() =>
      document.querySelector('#rows .row:not([hidden]):not(.loading) .text')?.textContent);
    const shown = await early.evaluate(() => ({
      state: document.body.dataset.state,
      loading: getComputedStyle(document.getElementById('loading')).display,
      last: [...document.querySelectorAll('#rows .row:not([hidden]) .text')].at(-1).textContent,
    }));
    release();
    await opening;
    const rows = await visibleRows(page);
    assert.deepEqual(shown, { state: 'loading', loading: 'block', last: rows.at(-1).text });
  });

describe('an entry in its context', () => {
  test('a row opens with the entries around it unfiltered, and its link opens the same', async () => {
    await openViewer(`${incidentHour}&level=Error&module=NetMgr`);
    const rows = await visibleRows(page);
    const chosen = rows[6];
    const row = await page.evaluateHandle((wanted) =>
      [...document.querySelectorAll('#rows .row:not([hidden])')]
        .find((r) => r.children[3].textContent === wanted), chosen.text);
    await row.asElement().click();
    await page.waitForFunction(() => window.logcoreViewer.snapshot().context !== null);
    const context = await page.evaluate(() => {
      const rowsShown = [...document.querySelectorAll('#context-rows .row')];
      return {
        link: location.href,
        texts: rowsShown.map((r) => r.children[3].textContent),
        levels: rowsShown.map((r) => r.children[1].textContent),
        modules: rowsShown.map((r) => r.children[2].textContent),
        target: document.querySelector('#context-rows .row.target').children[3].textContent,
        listShown: getComputedStyle(document.getElementById('list')).display !== 'none',
      };
    });
    assert.equal(context.target, chosen.text);
    assert.equal(context.listShown, false);
    assert.match(new URL(context.link).hash, /^#entry=[^:]+:\d{8}\.txt:\d+:\d+:[0-9a-f]{8}$/);
    assert.equal(context.texts.length, 101, 'fifty entries before and after');
    // Unfiltered: levels and modules the list's filters left out.
    assert.ok(context.levels.includes('Warning'));
    assert.ok(context.modules.some((module) => module !== 'NetMgr'));
    await picture('viewer-context.png');

    const list = page;
    page = await openPage(chromium.browser, context.link);
    await page.waitForFunction(() => window.logcoreViewer.snapshot().context !== null);
    const again = await page.evaluate(() => ({
      texts: [...document.querySelectorAll('#context-rows .row')]
        .map((r) => r.children[3].textContent),
      target: document.querySelector('#context-rows .row.target').children[3].textContent,
    }));
    assert.deepEqual(again, { texts: context.texts, target: chosen.text });
    const problems = page.problems;
    await page.close();
    assert.deepEqual(problems, []);
    page = list;

    // Escape goes back to the list and the address loses the entry.
    await press('Escape');
    assert.equal(await page.$eval('#context', (section) => section.hidden), true);
    assert.equal(new URL(page.url()).hash, '');
  });
});

test('exclude patterns hide matching texts and come back one by one', async () => {
  await openViewer(incidentHour);
  await page.type('#exclude', 'wwan0');
  await whenSettled(() => press('Enter'));
  await whenSettled(() => page.click('#icase'));
  await page.type('#exclude', 'UPSTREAM');
  await whenSettled(() => press('Enter'));
  assert.deepEqual(pageQuery(page).getAll('exclude'), ['wwan0', 'UPSTREAM']);
  const everything = searchFor(fixture.root, new URLSearchParams(incidentHour)).map(shown);
  const expected = everything.filter((entry) => !/wwan0|upstream/i.test(entry.text));
  assert.ok(expected.length > 0 && expected.length < everything.length / 2);
  assert.deepEqual((await visibleRows(page)).map(withoutTime), expected);
  await picture('viewer-exclude.png');

  const chip = await page.$('#exclude-list button[data-pattern="wwan0"]');
  await whenSettled(() => chip.click());
  assert.deepEqual(pageQuery(page).getAll('exclude'), ['UPSTREAM']);
  assert.deepEqual((await visibleRows(page)).map(withoutTime),
                   everything.filter((entry) => !/upstream/i.test(entry.text)));
});

describe('highlighting by the server\'s matcher', () => {
  const cases = [
    { name: 'a POSIX class', grep: '[[:digit:]]+ s$', each: /^[0-9]+ s$/ },
    { name: 'a pattern that would take a backtracking engine forever', grep: '(a|a)*b|!',
      each: /^(a*b|!)$/ },
    { name: 'case ignored', grep: 'CARRIER', icase: true, each: /^carrier$/ },
  ];
  for (const { name, grep, icase, each } of cases) {
    test(name, async () => {
      const query = new URLSearchParams(incidentDay);
      query.set('grep', grep);
      if (icase) query.set('icase', '1');
      await openViewer(query.toString());
      const marks = await page.$$eval('#rows .row:not([hidden]) mark', (found) =>
        found.map((mark) => mark.textContent));
      assert.ok(marks.length > 0, 'something is marked');
      for (const mark of marks) assert.match(mark, each);
    });
  }
});

test('at 400 px the text comes first, the page scrolls, and a row opened shows every field',
  async () => {
    await openViewer(`${incidentHour}&level=Error`, { width: 400, height: 700 });
    const layout = await page.evaluate(() => {
      const row = document.querySelector('#rows .row:not([hidden])');
      const box = (cell) => {
        const { left, width } = cell.getBoundingClientRect();
        return { left, width };
      };
      const [time, level, module, text] = row.children;
      return {
        rowWidth: box(row).width,
        text: box(text),
        time: box(time),
        hidden: [level, module].map((cell) => getComputedStyle(cell).display),
        scrollWidth: document.documentElement.scrollWidth,
        scrolls: document.scrollingElement.scrollHeight > innerHeight,
      };
    });
    assert.ok(layout.text.width > layout.rowWidth * 0.6, `text ${layout.text.width} px`);
    assert.ok(layout.text.left < layout.time.left, 'the text before the time');
    assert.deepEqual(layout.hidden, ['none', 'none']);
    assert.ok(layout.scrollWidth <= 400, `${layout.scrollWidth} px wide`);
    assert.ok(layout.scrolls, 'the page scrolls past the header');
    await picture('viewer-narrow.png');

    const clicked = await page.$('#rows .row:not([hidden]) .text');
    const entry = await clicked.evaluate((cell) => {
      const [, level, module, text] = cell.parentElement.children;
      return { level: level.textContent, module: module.textContent, text: text.textContent };
    });
    await clicked.click();
    await page.waitForFunction(() => window.logcoreViewer.snapshot().context !== null);
    const detail = await page.$$eval('#context-detail dd', (found) =>
      Object.fromEntries(found.map((dd) => [dd.className, dd.textContent])));
    assert.equal(detail.text, entry.text);
    assert.match(detail.level, new RegExp(`^${entry.level} `));
    assert.match(detail.module, new RegExp(`^${entry.module}`));
  });

test('a long line wraps on request and is never cut to a tooltip', async () => {
  await openViewer(`${incidentHour}&level=Critical`);
  const heights = async () => page.$$eval('#rows .row:not([hidden])', (rows) =>
    rows.map((row) => row.getBoundingClientRect().height));
  await page.setViewport({ width: 700, height: 720 });
  const before = await heights();
  await page.click('#wrap');
  await page.waitForFunction(() => document.body.classList.contains('wrap'));
  const after = await heights();
  assert.ok(Math.max(...after) > Math.max(...before), 'a wrapped row is taller');
  assert.deepEqual(await page.$$eval('#rows .row .text[title]:not([title=""])', (f) => f.length), 0);
});

test('with lines wrapped a 5 KB entry leaves every other one reachable by scroll and keys',
  async () => {
    const root = fs.mkdtempSync(path.join(path.dirname(fixture.root), 'logcore-viewer-wrap-'));
    fs.mkdirSync(path.join(root, 'logs'));
    const texts = Array.from({ length: 17 }, (_, i) => (i === 3
      ? `long ${'0123456789abcdef '.repeat(300)}end`
      : `short ${i}`));
    fs.writeFileSync(path.join(root, 'logs', dayFileName(localDay(1))),
                     texts.map((text, i) => `TM=10:00:${String(i).padStart(2, '0')};LV=25;` +
                                            `PI=10000;TX=${text}\n`).join(''));
    const wrapped = await startServer(['-D', path.join(root, 'logs')]);
    try {
      page = await openPage(chromium.browser, wrapped.url, { width: 700, height: 720 });
      await page.click('#wrap');
      await page.waitForFunction(() => document.body.classList.contains('wrap'));
      assert.deepEqual((await visibleRows(page)).map((row) => row.text), texts);
      const inView = (index) => page.$eval(`#rows .row[data-row="${index}"]`, (row) => {
        const box = row.getBoundingClientRect();
        const view = document.getElementById('viewport').getBoundingClientRect();
        return !row.hidden && box.top >= view.top - 1 && box.top < view.bottom;
      });
      await page.focus('#viewport');
      for (const [key, index] of [['G', 16], ['g', 0], ['G', 16]]) {
        await press(key);
        assert.equal((await snapshot(page)).selected, index, key);
        assert.ok(await inView(index), `${key} brings row ${index} into view`);
      }
      for (let i = 0; i < 16; ++i) await press('k');
      assert.ok(await inView(0), 'k walks back to the first row');
    } finally {
      const problems = page?.problems ?? [];
      await page?.close();
      page = null;
      await wrapped.stop();
      fs.rmSync(root, { recursive: true, force: true });
      assert.deepEqual(problems, [], 'the console stayed free of errors');
    }
  });

describe('keys', () => {
  test('j/k, g/G move the selection; Enter opens; e and n find the next error and match; / goes to the search',
    async () => {
      await openViewer(`${incidentHour}&grep=carrier|wwan0`);
      const selected = async () => (await snapshot(page)).selected;
      const total = (await snapshot(page)).total;
      await page.focus('#viewport');
      await press('g');
      assert.equal(await selected(), 0);
      await press('j', 'j', 'k');
      assert.equal(await selected(), 1);
      await press('G');
      assert.equal(await selected(), total - 1);
      await press('g', 'Enter');
      await page.waitForFunction(() => window.logcoreViewer.snapshot().context !== null);
      const { context } = await snapshot(page);
      assert.equal(await selected(), context.index);
      const entryAt = (index) => page.$eval(`#context-rows .row[data-index="${index}"]`, (row) => ({
        level: row.children[1].textContent, text: row.children[3].textContent }));
      for (const [key, direction, wanted] of [
        ['e', 1, (entry) => ['Error', 'Critical'].includes(entry.level)],
        ['n', 1, (entry) => /carrier|wwan0/.test(entry.text)],
        ['N', -1, (entry) => /carrier|wwan0/.test(entry.text)],
        ['E', -1, (entry) => ['Error', 'Critical'].includes(entry.level)],
      ]) {
        const from = await selected();
        await press(key);
        const to = await selected();
        assert.ok((to - from) * direction > 0, `${key} moves from ${from}, not to ${to}`);
        assert.ok(wanted(await entryAt(to)), key);
      }
      await press('Escape', '/');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
    });

  test('the search marks matches in the unfiltered list, and n/N step through all of them',
    async () => {
      await openViewer('');
      const everything = searchFor(fixture.root, new URLSearchParams());
      const wanted = /carrier (lost|back)/;
      const matches = everything.flatMap((entry, i) => (wanted.test(entry.text) ? [i] : []));
      assert.equal(matches.length, 2);
      assert.ok(matches[0] > 400, 'the first match lies past the pages first fetched');
      await page.focus('#viewport');
      await press('g', '/');
      await page.keyboard.type('carrier (lost|back)');
      await whenSettled(() => press('Enter'));
      assert.equal(pageQuery(page).get('find'), 'carrier (lost|back)');
      assert.equal((await snapshot(page)).total, everything.length, 'nothing filtered');
      const selected = async (key) => {
        const before = (await snapshot(page)).selected;
        await press(key);
        await page.waitForFunction((was) => window.logcoreViewer.snapshot().selected !== was,
                                   { timeout: 5000 }, before);
        return (await snapshot(page)).selected;
      };
      await press('g');
      assert.equal(await selected('n'), matches[0]);
      assert.equal(await selected('n'), matches[1]);
      assert.equal(await selected('N'), matches[0]);
      const marks = await page.$$eval('#rows .row.selected mark', (found) =>
        found.map((mark) => mark.textContent));
      assert.deepEqual(marks, ['carrier lost']);
    });
});

describe('time zones', () => {
  const tickTimes = (snap, timeZone) => snap.ticks.map((tick) => {
    const clock = new Intl.DateTimeFormat('en-GB', { timeZone, hour: '2-digit', minute: '2-digit',
                                                     hourCycle: 'h23' }).format(tick.epoch * 1000);
    return { label: tick.label, clock };
  });
  test('the page names its zone and switches rows and axis between the device\'s and UTC',
    async () => {
      await openViewer(incidentHour);
      assert.match(await page.$eval('#zone', (b) => b.textContent), /Europe\/Berlin/);
      const [first] = await visibleRows(page);
      const local = searchFor(fixture.root, new URLSearchParams(incidentHour))[0];
      assert.equal(first.time, local.time.slice(0, 19).replace('T', ' '));
      for (const { label, clock } of tickTimes(await snapshot(page), 'Europe/Berlin')) {
        assert.ok(label.endsWith(clock), `${label} at ${clock}`);
      }

      await page.click('#zone');
      await page.waitForFunction(() => new URL(location.href).searchParams.get('tz') === 'utc');
      assert.match(await page.$eval('#zone', (b) => b.textContent), /UTC/);
      const [utc] = await visibleRows(page);
      assert.equal(utc.time, new Date(first.epoch * 1000).toISOString().slice(0, 19)
        .replace('T', ' '));
      for (const { label, clock } of tickTimes(await snapshot(page), 'UTC')) {
        assert.ok(label.endsWith(clock), `${label} at ${clock}`);
      }
      await picture('viewer-utc.png');
    });

  test('with UTC chosen From and To show and take UTC', async () => {
    const since = epochAt(INCIDENT_DAY, 14);
    const until = epochAt(INCIDENT_DAY, 15) - 1;
    await openViewer(incidentHour);
    await whenSettled(() => page.click('#zone'));
    // The input's value leaves out seconds that are zero.
    const utcInput = (epoch) => new Date(epoch * 1000).toISOString().slice(0, 19)
      .replace(/:00$/, '');
    const inputs = () => page.evaluate(() =>
      ['since', 'until'].map((id) => document.getElementById(id).value));
    assert.deepEqual(await inputs(), [utcInput(since), utcInput(until)]);

    const typed = utcInput(since + 1800);
    await whenSettled(async () => {
      await page.$eval('#since', (input, value) => {
        input.value = value;
        input.dispatchEvent(new Event('change', { bubbles: true }));
      }, typed);
    });
    assert.equal(pageQuery(page).get('since'), String(since + 1800));
    assert.equal(pageQuery(page).get('tz'), 'utc');
    await listMatchesSearch();
  });

  const ranges = [
    { name: 'a week', query: 'range=7d' },
    { name: 'the whole folder', query: '' },
    { name: 'a day', query: incidentDay },
  ];
  for (const { name, query } of ranges) {
    test(`the axis of ${name} writes each date once`, async () => {
      await openViewer(query);
      const { ticks } = await snapshot(page);
      assert.ok(ticks.length >= 2);
      const dates = ticks.map((tick) => tick.label.match(/^(\d{4}-)?\d\d-\d\d/)?.[0])
        .filter(Boolean);
      assert.ok(dates.length >= 1);
      assert.equal(new Set(dates).size, dates.length, ticks.map((t) => t.label).join(' | '));
      assert.ok(ticks.every((tick, i) => i === 0 || tick.label !== ticks[i - 1].label));
    });
  }

  test('after a refused pattern the axis is empty, not eleven midnights', async () => {
    await openViewer('grep=(');
    dropRefusals(page);
    assert.deepEqual((await snapshot(page)).ticks, []);
  });
});

// Pictures for the documentation, from a real run: LOGCORE_SCREENSHOTS=1.
describe('screenshots', { skip: process.env.LOGCORE_SCREENSHOTS !== '1' }, () => {
  const pictures = [
    { file: 'viewer-quiet.png',
      query: `since=${epochAt(QUIET_DAY, 0)}&until=${epochAt(QUIET_DAY - 1, 0) - 1}` },
    { file: 'viewer-incident.png',
      query: `since=${epochAt(INCIDENT_DAY, 13, 45)}&until=${epochAt(INCIDENT_DAY, 14, 45) - 1}` +
             '&level=Warning' },
  ];
  for (const { file, query } of pictures) {
    test(file, async () => {
      await openViewer(query, { width: 1280, height: 720 });
      await page.screenshot({ path: path.join(REPOSITORY, 'docs', file) });
    });
  }
});
