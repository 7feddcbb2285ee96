// The page logcore serve hands out. It talks only to the server's /api, and
// puts log text into the document only as text nodes: a log line is input
// from a device, not markup.

const PAGE_ROWS = 200;
const CACHED_PAGES = 40;
// Browsers stop growing an element near 2^25 px; past this the scroll bar
// stands for rows rather than pixels.
const MAX_SPACER_PX = 8_000_000;
const PRESETS = { '1h': '-1h', today: 'today', '7d': '-7d' };
const BUCKET_SECONDS = { minute: 60, hour: 3600, day: 86400 };

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- filters

// since and until hold what the URL held: epoch digits from the page itself,
// or any time the server understands when someone typed the link by hand.
function emptyFilters() {
  return { range: null, since: '', until: '', level: '', modules: [], grep: '', icase: false };
}

function filtersFromQuery(search) {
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
  return filters;
}

function queryOfFilters(filters) {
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
  return query;
}

// The same filters in the server's words: a preset becomes a relative since.
function apiQuery(filters, { withRange = true, withEntryFilters = true } = {}) {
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
  }
  return query;
}

function endsNow(filters) {
  return filters.range !== null || filters.until === '' || filters.until === 'now';
}

// ---------------------------------------------------------------- server

class ApiError extends Error {
  constructor(message, parameter) {
    super(message);
    this.parameter = parameter;
  }
}

async function getJson(path, query, signal) {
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

// ---------------------------------------------------------------- time

function pad(number, width = 2) {
  return String(number).padStart(width, '0');
}

// The form datetime-local inputs take, in the browser's time zone.
function localInputValue(epoch) {
  const d = new Date(epoch * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` +
         `T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

function epochOfInput(value) {
  if (!value) return null;
  const milliseconds = new Date(value).getTime();
  return Number.isNaN(milliseconds) ? null : Math.floor(milliseconds / 1000);
}

// The entry's own local time as the server wrote it, without the offset.
function shownTime(entry) {
  if (entry.time) return entry.time.slice(0, 19).replace('T', ' ');
  return localInputValue(entry.epoch).replace('T', ' ');
}

// Local calendar steps: an hour or a day is not a fixed count of seconds
// across a daylight saving change.
function bucketStart(epoch, bucket) {
  if (bucket === 'minute') return Math.floor(epoch / 60) * 60;
  const d = new Date(epoch * 1000);
  if (bucket === 'hour') d.setMinutes(0, 0, 0);
  else d.setHours(0, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

function bucketEnd(start, bucket) {
  if (bucket === 'minute') return start + 60;
  const d = new Date(start * 1000);
  if (bucket === 'hour') d.setHours(d.getHours() + 1);
  else d.setDate(d.getDate() + 1);
  return Math.floor(d.getTime() / 1000);
}

function tickLabel(epoch, span) {
  const d = new Date(epoch * 1000);
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const date = `${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  if (span <= 86400) return time;
  if (span <= 7 * 86400) return `${date} ${time}`;
  return `${d.getFullYear()}-${date}`;
}

// ---------------------------------------------------------------- levels

class Levels {
  constructor(info) {
    this.levels = [...(info.levels ?? [])].sort((a, b) => b.value - a.value);
    this.classes = [...(info.level_classes ?? [])].sort((a, b) => b.min - a.min);
  }

  classOf(level) {
    for (const levelClass of this.classes) {
      if (level >= levelClass.min) return levelClass.name;
    }
    return 'verbose';
  }

  // Bottom to top in a timeline bar: the worst nearest the axis.
  get stackOrder() {
    return this.classes.map((levelClass) => levelClass.name);
  }
}

// ---------------------------------------------------------------- rows

// The rows of one set of filters: the pages fetched so far, and whatever the
// live stream added after the histogram counted.
class RowSource {
  constructor(filters, histogram, onPage) {
    this.filters = filters;
    this.onPage = onPage;
    this.days = histogram.days ?? [];
    this.starts = [];
    let sum = 0;
    for (const day of this.days) {
      this.starts.push(sum);
      sum += day.entries;
    }
    this.counted = sum;
    this.live = [];
    this.pages = new Map();
    this.controller = new AbortController();
  }

  get total() {
    return this.counted + this.live.length;
  }

  close() {
    this.controller.abort();
    for (const page of this.pages.values()) page.controller?.abort();
  }

  // Drops the requests for pages scrolled past before they arrived: on a
  // large folder each costs the server a read of the day, and a fling over
  // the scroll bar would queue dozens.
  keep(firstRow, lastRow) {
    const first = Math.floor(firstRow / PAGE_ROWS) - 1;
    const last = Math.floor(lastRow / PAGE_ROWS) + 1;
    for (const [index, page] of this.pages) {
      if (!page.entries && (index < first || index > last)) {
        page.controller.abort();
        this.pages.delete(index);
      }
    }
  }

  // The pages beside the view, so that scrolling on finds its rows waiting.
  prefetch(firstRow, lastRow) {
    const ready = (row) => row >= this.counted ||
      this.pages.get(Math.floor(row / PAGE_ROWS))?.entries;
    if (!ready(firstRow) || !ready(lastRow)) return;
    for (const row of [firstRow - PAGE_ROWS, lastRow + PAGE_ROWS]) {
      if (row >= 0 && row < this.counted && !this.pages.has(Math.floor(row / PAGE_ROWS))) {
        this.load(Math.floor(row / PAGE_ROWS));
      }
    }
  }

  // Returns the entry, or undefined while its page is on the way.
  entry(row) {
    if (row >= this.counted) return this.live[row - this.counted];
    const index = Math.floor(row / PAGE_ROWS);
    const page = this.pages.get(index);
    if (page) {
      this.pages.delete(index);
      this.pages.set(index, page);
      return page.entries?.[row - index * PAGE_ROWS];
    }
    this.load(index);
    return undefined;
  }

  cursorOf(row) {
    let low = 0;
    let high = this.starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle] <= row) low = middle;
      else high = middle - 1;
    }
    return `${this.days[low].date}:${row - this.starts[low]}`;
  }

  load(index) {
    const page = { entries: null, controller: new AbortController() };
    this.pages.set(index, page);
    while (this.pages.size > CACHED_PAGES) {
      const [oldest, dropped] = this.pages.entries().next().value;
      dropped.controller.abort();
      this.pages.delete(oldest);
    }
    const first = index * PAGE_ROWS;
    const query = apiQuery(this.filters);
    query.set('cursor', this.cursorOf(first));
    query.set('limit', String(Math.min(PAGE_ROWS, this.counted - first)));
    const signal = AbortSignal.any([this.controller.signal, page.controller.signal]);
    getJson('/api/entries', query, signal).then(
      (reply) => {
        page.entries = reply.entries;
        this.onPage(null);
      },
      (error) => {
        if (this.pages.get(index) === page) this.pages.delete(index);
        if (error.name !== 'AbortError') this.onPage(error);
      });
  }
}

// ---------------------------------------------------------------- list

function appendHighlighted(cell, text, pattern) {
  if (!pattern) {
    cell.textContent = text;
    return;
  }
  cell.textContent = '';
  let last = 0;
  pattern.lastIndex = 0;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    if (match[0] === '') {
      pattern.lastIndex += 1;
      continue;
    }
    cell.append(text.slice(last, match.index));
    const mark = document.createElement('mark');
    mark.textContent = match[0];
    cell.append(mark);
    last = match.index + match[0].length;
  }
  cell.append(text.slice(last));
}

// The highlight only: the server's POSIX expression decides what matches, and
// JavaScript reads most of them the same way.
function highlightPattern(filters) {
  if (!filters.grep) return null;
  try {
    return new RegExp(filters.grep, filters.icase ? 'gi' : 'g');
  } catch {
    return null;
  }
}

class ListView {
  constructor(viewport, levels, onPick) {
    this.viewport = viewport;
    this.spacer = viewport.querySelector('#spacer');
    this.rowsBox = viewport.querySelector('#rows');
    this.levels = levels;
    this.onPick = onPick;
    this.source = null;
    this.pattern = null;
    this.pool = [];
    this.rowHeight = this.measureRowHeight();
    this.frame = 0;
    // Scroll events come once a frame already: drawing here rather than in
    // the next frame keeps blank rows off the screen.
    viewport.addEventListener('scroll', () => this.render());
    new ResizeObserver(() => this.schedule()).observe(viewport);
    this.rowsBox.addEventListener('click', (event) => this.pick(event));
  }

  measureRowHeight() {
    const probe = this.makeRow();
    this.rowsBox.append(probe);
    const height = probe.getBoundingClientRect().height || 22;
    probe.remove();
    return height;
  }

  makeRow() {
    const row = document.createElement('div');
    row.className = 'row';
    for (const name of ['time', 'level', 'module', 'text']) {
      const cell = document.createElement('span');
      cell.className = name;
      row.append(cell);
    }
    return row;
  }

  show(source, filters) {
    this.source = source;
    this.pattern = highlightPattern(filters);
    this.sizeSpacer();
    this.viewport.scrollTop = this.viewport.scrollHeight;
    this.render();
  }

  clear() {
    this.source = null;
    this.sizeSpacer();
    this.render();
  }

  atBottom() {
    const v = this.viewport;
    return v.scrollTop + v.clientHeight >= v.scrollHeight - this.rowHeight / 2;
  }

  // Called after the live stream added rows.
  grew(follow) {
    this.sizeSpacer();
    if (follow) this.viewport.scrollTop = this.viewport.scrollHeight;
    this.render();
  }

  sizeSpacer() {
    const total = this.source?.total ?? 0;
    this.spacer.style.height = `${Math.min(total * this.rowHeight, MAX_SPACER_PX)}px`;
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  // Where in the full height of the rows the top of the view is.
  virtualTop() {
    const total = this.source?.total ?? 0;
    const full = total * this.rowHeight;
    const view = this.viewport.clientHeight;
    const spacer = this.spacer.offsetHeight;
    if (full <= spacer || spacer <= view) return this.viewport.scrollTop;
    return this.viewport.scrollTop * (full - view) / (spacer - view);
  }

  render() {
    const total = this.source?.total ?? 0;
    this.viewport.querySelector('#empty').hidden = !this.source || total > 0;
    const top = this.virtualTop();
    const first = Math.max(0, Math.floor(top / this.rowHeight));
    const count = Math.min(total - first, Math.ceil(this.viewport.clientHeight / this.rowHeight) + 1);
    while (this.pool.length < count) {
      this.pool.push(this.makeRow());
      this.rowsBox.append(this.pool.at(-1));
    }
    this.rowsBox.style.transform =
      `translateY(${this.viewport.scrollTop - (top - first * this.rowHeight)}px)`;
    if (count > 0) this.source.keep(first, first + count - 1);
    for (let i = 0; i < this.pool.length; ++i) {
      const row = this.pool[i];
      if (i >= count) {
        row.hidden = true;
        continue;
      }
      row.hidden = false;
      this.fill(row, first + i);
    }
    if (count > 0) this.source.prefetch(first, first + count - 1);
  }

  fill(row, index) {
    const entry = this.source.entry(index);
    if (row.dataset.row === String(index) && row.entry === entry && entry) return;
    row.dataset.row = String(index);
    row.entry = entry;
    const [time, level, module, text] = row.children;
    if (!entry) {
      row.className = 'row loading';
      delete row.dataset.epoch;
      time.textContent = level.textContent = module.textContent = '';
      text.textContent = '\u2026';
      return;
    }
    row.className = `row ${this.levels.classOf(entry.level)}`;
    row.dataset.epoch = String(entry.epoch);
    time.textContent = shownTime(entry);
    time.title = entry.time ?? '';
    level.textContent = entry.level_name ?? String(entry.level);
    level.title = `level ${entry.level}: show this level and above`;
    module.textContent = entry.module;
    module.title = `only ${entry.module}` +
      (entry.module_id !== undefined ? ` (0x${entry.module_id.toString(16)})` : '');
    appendHighlighted(text, entry.text, this.pattern);
    text.title = entry.text;
  }

  pick(event) {
    const cell = event.target.closest('.level, .module');
    const entry = cell?.parentElement.entry;
    if (!entry) return;
    if (cell.classList.contains('module')) this.onPick({ entry });
    else this.onPick({ level: entry.level_name ?? String(entry.level) });
  }
}

// ---------------------------------------------------------------- timeline

class Timeline {
  constructor(canvas, tooltip, levels, onSelect) {
    this.canvas = canvas;
    this.tooltip = tooltip;
    this.levels = levels;
    this.onSelect = onSelect;
    this.histogram = null;
    this.drag = null;
    this.hover = null;
    new ResizeObserver(() => this.draw()).observe(canvas);
    canvas.addEventListener('pointerdown', (event) => this.pointerDown(event));
    canvas.addEventListener('pointermove', (event) => this.pointerMove(event));
    canvas.addEventListener('pointerup', (event) => this.pointerUp(event));
    canvas.addEventListener('pointerleave', () => this.leave());
  }

  show(histogram) {
    this.histogram = histogram;
    this.span = this.spanOf(histogram);
    this.draw();
  }

  // Widens the right edge as the live range moves on.
  reachNow(now) {
    if (!this.histogram || now <= this.span.until) return;
    this.span = this.spanOf(this.histogram, now);
    this.draw();
  }

  spanOf(histogram, now = 0) {
    const buckets = histogram.buckets;
    let since = histogram.since;
    let until = Math.max(histogram.until, now);
    if (buckets.length) {
      since = Math.min(since, buckets[0].epoch);
      until = Math.max(until, bucketEnd(buckets.at(-1).epoch, histogram.bucket));
    }
    if (until <= since) until = since + BUCKET_SECONDS[histogram.bucket];
    return { since, until };
  }

  add(entry) {
    const histogram = this.histogram;
    if (!histogram) return;
    const start = bucketStart(entry.epoch, histogram.bucket);
    const buckets = histogram.buckets;
    let index = buckets.findIndex((bucket) => bucket.epoch >= start);
    if (index < 0) index = buckets.length;
    if (buckets[index]?.epoch !== start) {
      const fresh = { epoch: start, entries: 0 };
      for (const name of this.levels.stackOrder) fresh[name] = 0;
      buckets.splice(index, 0, fresh);
    }
    buckets[index].entries += 1;
    buckets[index][this.levels.classOf(entry.level)] += 1;
    histogram.total += 1;
    this.span = this.spanOf(histogram, entry.epoch);
  }

  xOf(epoch, width) {
    return (epoch - this.span.since) / (this.span.until - this.span.since) * width;
  }

  epochOf(x, width) {
    const clamped = Math.min(Math.max(x, 0), width);
    return this.span.since + clamped / width * (this.span.until - this.span.since);
  }

  draw() {
    const canvas = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
    if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    if (!this.histogram) return;

    const style = getComputedStyle(canvas);
    const colour = (name) => style.getPropertyValue(`--${name}`).trim() || 'gray';
    const axis = 18;
    const plot = height - axis - 6;
    const { bucket, buckets } = this.histogram;
    const highest = Math.max(1, ...buckets.map((b) => b.entries));
    this.drawn = [];

    for (const b of buckets) {
      const x0 = this.xOf(b.epoch, width);
      const x1 = this.xOf(bucketEnd(b.epoch, bucket), width);
      const barWidth = Math.max(1, x1 - x0 - (x1 - x0 > 4 ? 1 : 0));
      let y = axis + plot;
      const bar = { epoch: b.epoch, x: x0, width: barWidth, segments: [] };
      for (const name of this.levels.stackOrder) {
        const count = b[name] ?? 0;
        if (!count) continue;
        const h = count / highest * plot;
        g.fillStyle = colour(name);
        g.fillRect(x0, y - h, barWidth, h);
        bar.segments.push({ name, height: h, colour: g.fillStyle });
        y -= h;
      }
      this.drawn.push(bar);
      if (b === this.hover) {
        g.strokeStyle = colour('fg');
        g.strokeRect(x0 + 0.5, y + 0.5, barWidth - 1, axis + plot - y - 1);
      }
    }

    g.fillStyle = colour('muted');
    g.strokeStyle = colour('line');
    g.font = '11px system-ui, sans-serif';
    g.textBaseline = 'top';
    const span = this.span.until - this.span.since;
    const ticks = Math.max(2, Math.floor(width / 130));
    for (let i = 0; i <= ticks; ++i) {
      const epoch = this.span.since + span * i / ticks;
      const x = this.xOf(epoch, width);
      g.beginPath();
      g.moveTo(Math.round(x) + 0.5, 0);
      g.lineTo(Math.round(x) + 0.5, 4);
      g.stroke();
      const label = tickLabel(epoch, span);
      const w = g.measureText(label).width;
      g.fillText(label, Math.min(Math.max(0, x - w / 2), width - w), 4);
    }
    if (buckets.length) g.fillText(`${highest} per ${bucket}`, 4, axis);
    this.scale = { highest, plot };

    if (this.drag?.moved) {
      const left = Math.min(this.drag.from, this.drag.to);
      g.fillStyle = colour('selection');
      g.fillRect(left, 0, Math.abs(this.drag.to - this.drag.from), height);
    }
  }

  bucketAt(x) {
    if (!this.histogram) return null;
    const width = this.canvas.clientWidth;
    const epoch = this.epochOf(x, width);
    const bucket = this.histogram.bucket;
    // A bucket drawn narrower than a pixel is still found under the pointer.
    const slack = (this.span.until - this.span.since) / width;
    return this.histogram.buckets.find((b) =>
      epoch >= b.epoch - slack && epoch < bucketEnd(b.epoch, bucket) + slack) ?? null;
  }

  localX(event) {
    return event.clientX - this.canvas.getBoundingClientRect().left;
  }

  pointerDown(event) {
    if (!this.histogram || event.button !== 0) return;
    this.canvas.setPointerCapture(event.pointerId);
    const x = this.localX(event);
    this.drag = { from: x, to: x, moved: false };
  }

  pointerMove(event) {
    const x = this.localX(event);
    if (this.drag) {
      this.drag.to = x;
      this.drag.moved ||= Math.abs(x - this.drag.from) > 3;
      this.hideTooltip();
      this.draw();
      return;
    }
    const bucket = this.bucketAt(x);
    if (bucket !== this.hover) {
      this.hover = bucket;
      this.draw();
    }
    if (bucket) this.showTooltip(bucket, event);
    else this.hideTooltip();
  }

  pointerUp(event) {
    const drag = this.drag;
    this.drag = null;
    if (!drag || !this.histogram) return;
    const width = this.canvas.clientWidth;
    const kind = this.histogram.bucket;
    let since;
    let until;
    if (drag.moved) {
      const left = this.epochOf(Math.min(drag.from, drag.to), width);
      const right = this.epochOf(Math.max(drag.from, drag.to), width);
      since = bucketStart(Math.floor(left), kind);
      until = bucketEnd(bucketStart(Math.floor(right), kind), kind) - 1;
    } else {
      const bucket = this.bucketAt(this.localX(event));
      if (!bucket) {
        this.draw();
        return;
      }
      since = bucket.epoch;
      until = bucketEnd(bucket.epoch, kind) - 1;
    }
    this.draw();
    this.onSelect(since, until);
  }

  leave() {
    if (this.drag) return;
    this.hover = null;
    this.hideTooltip();
    this.draw();
  }

  showTooltip(bucket, event) {
    const tip = this.tooltip;
    const start = bucket.start ? bucket.start.slice(0, 19).replace('T', ' ')
                               : localInputValue(bucket.epoch).replace('T', ' ');
    const lines = [`${start}  (${this.histogram.bucket})`, `${bucket.entries} entries`];
    for (const name of this.levels.stackOrder) {
      if (bucket[name]) lines.push(`${name}: ${bucket[name]}`);
    }
    tip.textContent = lines.join('\n');
    tip.dataset.epoch = String(bucket.epoch);
    tip.hidden = false;
    const box = this.canvas.getBoundingClientRect();
    const x = event.clientX - box.left;
    const left = x + 14 + tip.offsetWidth > box.width ? x - 14 - tip.offsetWidth : x + 14;
    tip.style.left = `${Math.max(0, left)}px`;
    tip.style.top = '8px';
  }

  hideTooltip() {
    this.tooltip.hidden = true;
  }
}

// ---------------------------------------------------------------- controls

// How the filters name a module: by name, unless several ids share it (the
// plug-in gives every module it was never told of the same one).
function moduleKey(module, known) {
  const name = module.module.toLowerCase();
  const sharing = known.filter((m) => m.module.toLowerCase() === name).length;
  if (sharing > 1 && module.module_id !== undefined) return `0x${module.module_id.toString(16)}`;
  return module.module;
}

const FIELD_OF_PARAMETER = {
  since: 'range-error', until: 'range-error', level: 'level-error', module: 'module-error',
  grep: 'grep-error', icase: 'grep-error',
};

class Controls {
  constructor(levels, onChange) {
    this.onChange = onChange;
    this.filters = emptyFilters();
    this.knownModules = [];

    const levelSelect = $('level');
    for (const level of levels.levels) {
      const option = document.createElement('option');
      option.value = level.name;
      option.textContent = `${level.name} and above`;
      levelSelect.append(option);
    }

    for (const button of document.querySelectorAll('[data-range]')) {
      button.addEventListener('click', () => {
        const range = button.dataset.range;
        this.change({ range: range === 'all' ? null : range, since: '', until: '' });
      });
    }
    for (const id of ['since', 'until']) {
      $(id).addEventListener('change', () => this.rangeTyped());
    }
    levelSelect.addEventListener('change', () => this.change({ level: levelSelect.value }));
    $('grep').addEventListener('change', () => this.change({ grep: $('grep').value }));
    $('icase').addEventListener('change', () => this.change({ icase: $('icase').checked }));
    $('filters').addEventListener('submit', (event) => {
      event.preventDefault();
      this.change({ grep: $('grep').value });
    });
    // The module list drops down over the timeline: a click elsewhere or
    // Escape puts it away.
    const details = $('modules');
    document.addEventListener('click', (event) => {
      if (details.open && !details.contains(event.target)) details.open = false;
    });
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') details.open = false;
    });
    $('module-list').addEventListener('change', () => {
      const picked = [...$('module-list').querySelectorAll('input:checked')]
        .map((box) => box.value);
      this.change({ modules: picked });
    });
  }

  change(update) {
    this.onChange({ ...this.filters, ...update });
  }

  rangeTyped() {
    const since = epochOfInput($('since').value);
    const until = epochOfInput($('until').value);
    this.change({
      range: null,
      since: since === null ? '' : String(since),
      until: until === null ? '' : String(until),
    });
  }

  show(filters) {
    this.filters = filters;
    for (const button of document.querySelectorAll('[data-range]')) {
      const range = button.dataset.range;
      const pressed = range === 'all'
        ? !filters.range && !filters.since && !filters.until
        : filters.range === range;
      button.setAttribute('aria-pressed', String(pressed));
    }
    const levelSelect = $('level');
    const wanted = filters.level.toLowerCase();
    const option = [...levelSelect.options].find((o) => o.value.toLowerCase() === wanted);
    if (option) {
      levelSelect.value = option.value;
    } else {
      const custom = document.createElement('option');
      custom.value = custom.textContent = filters.level;
      levelSelect.append(custom);
      levelSelect.value = filters.level;
    }
    $('grep').value = filters.grep;
    $('icase').checked = filters.icase;
    this.showModules(this.knownModules);
    this.clearErrors();
  }

  // Epochs as they are; presets and words typed into a link as the server
  // read them.
  showRange(histogram) {
    const { range, since, until } = this.filters;
    const shown = (value, resolved) => (/^\d+$/.test(value) ? Number(value) : resolved);
    const start = shown(since, histogram.since);
    $('since').value = start ? localInputValue(start) : '';
    const open = range || !until || until === 'now';
    $('until').value = open ? '' : localInputValue(shown(until, histogram.until));
  }

  showModules(modules) {
    this.knownModules = modules;
    const list = $('module-list');
    const chosen = new Set(this.filters.modules.map((name) => name.toLowerCase()));
    const rows = [...modules];
    // A chosen module without entries in this range still needs its box.
    for (const name of this.filters.modules) {
      if (!rows.some((m) => m.module.toLowerCase() === name.toLowerCase())) {
        rows.push({ module: name, entries: 0 });
      }
    }
    list.replaceChildren(...rows.map((module) => {
      const key = moduleKey(module, rows);
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = key;
      box.checked = chosen.has(key.toLowerCase());
      const name = document.createElement('span');
      name.textContent = key === module.module ? module.module : `${module.module} (${key})`;
      const count = document.createElement('span');
      count.className = 'count';
      count.textContent = String(module.entries ?? '');
      label.append(box, name, count);
      return label;
    }));
    $('module-summary').textContent =
      this.filters.modules.length ? this.filters.modules.join(', ') : 'all';
  }

  clearErrors() {
    for (const id of new Set(Object.values(FIELD_OF_PARAMETER))) $(id).textContent = '';
    for (const id of ['since', 'until', 'grep', 'level']) $(id).removeAttribute('aria-invalid');
  }

  // True when the error belongs to a field and is shown there.
  showError(error) {
    const field = FIELD_OF_PARAMETER[error.parameter];
    if (!field) return false;
    $(field).textContent = error.message;
    const input = { since: 'since', until: 'until', grep: 'grep', icase: 'grep', level: 'level' }[
      error.parameter];
    if (input) $(input).setAttribute('aria-invalid', 'true');
    return true;
  }
}

// ---------------------------------------------------------------- the page

class Viewer {
  constructor(info) {
    this.info = info;
    this.skew = info.now ? info.now - Date.now() / 1000 : 0;
    this.levels = new Levels(info);
    this.controls = new Controls(this.levels, (filters) => this.apply(filters, true));
    this.timeline = new Timeline($('timeline-canvas'), $('tooltip'), this.levels,
      (since, until) => this.apply({ ...this.filters, range: null,
                                     since: String(since), until: String(until) }, true));
    this.list = new ListView($('viewport'), this.levels, (choice) => this.pick(choice));
    this.filters = emptyFilters();
    this.source = null;
    this.stream = null;
    this.generation = 0;
    this.loads = null;
    window.addEventListener('popstate', () => this.apply(filtersFromQuery(location.search), false));
    setInterval(() => this.timeline.reachNow(this.now()), 30_000);
  }

  now() {
    return Math.floor(Date.now() / 1000 + this.skew);
  }

  pick(choice) {
    if (choice.entry) {
      const key = moduleKey(choice.entry, this.controls.knownModules);
      const has = this.filters.modules.some((m) => m.toLowerCase() === key.toLowerCase());
      if (!has) this.apply({ ...this.filters, modules: [...this.filters.modules, key] }, true);
    } else if (choice.level !== undefined) {
      this.apply({ ...this.filters, level: choice.level }, true);
    }
  }

  apply(filters, push) {
    const query = queryOfFilters(filters).toString();
    if (push && query !== queryOfFilters(this.filters).toString()) {
      history.pushState(null, '', query ? `?${query}` : location.pathname);
    }
    this.filters = filters;
    this.controls.show(filters);
    const api = apiQuery(filters).toString();
    const suffix = api ? `${api}&` : '';
    $('download-jsonl').href = `/api/entries?${suffix}format=jsonl`;
    $('download-raw').href = `/api/entries?${suffix}format=raw`;
    this.load();
  }

  async load() {
    const generation = ++this.generation;
    this.closeStream();
    this.source?.close();
    this.source = null;
    this.loads?.abort();
    this.loads = new AbortController();
    const signal = this.loads.signal;
    this.setState('loading');
    $('banner').hidden = true;

    const filters = this.filters;
    try {
      const [histogram, modules] = await Promise.all([
        getJson('/api/histogram', apiQuery(filters), signal),
        getJson('/api/modules', apiQuery(filters, { withEntryFilters: false }), signal),
      ]);
      if (generation !== this.generation) return;
      this.controls.showModules(modules.modules ?? []);
      this.controls.showRange(histogram);
      this.timeline.show(histogram);
      this.source = new RowSource(filters, histogram, (error) => this.pageArrived(generation, error));
      this.list.show(this.source, filters);
      this.showCount();
      if (this.source.total === 0) this.pageArrived(generation, null);
    } catch (error) {
      if (error.name === 'AbortError' || generation !== this.generation) return;
      this.failed(error);
    }
  }

  pageArrived(generation, error) {
    if (generation !== this.generation) return;
    if (error) {
      // The rows already shown stay; scrolling back asks again.
      $('banner').textContent = `Entries could not be fetched: ${error.message}`;
      $('banner').hidden = false;
      if (this.state === 'loading') this.setState('error');
      return;
    }
    this.list.schedule();
    if (this.state === 'loading') {
      this.setState('ready');
      if (endsNow(this.filters)) this.openStream(generation);
    }
  }

  failed(error) {
    this.setState('error');
    this.timeline.show({ bucket: 'hour', since: 0, until: 1, total: 0, buckets: [], days: [] });
    this.list.clear();
    $('status').textContent = '';
    if (!(error instanceof ApiError) || !this.controls.showError(error)) {
      $('banner').textContent = `The server did not answer: ${error.message}`;
      $('banner').hidden = false;
    }
  }

  openStream(generation) {
    const query = apiQuery(this.filters, { withRange: false });
    const stream = new EventSource(query.size ? `/api/follow?${query}` : '/api/follow');
    this.stream = stream;
    stream.addEventListener('open', () => {
      if (this.stream === stream) document.body.dataset.live = 'open';
    });
    stream.addEventListener('entries', (event) => {
      if (generation !== this.generation) return;
      this.arrived(JSON.parse(event.data));
    });
    stream.addEventListener('error', () => {
      if (this.stream !== stream) return;
      // EventSource retries on its own unless the server refused outright.
      document.body.dataset.live = stream.readyState === EventSource.CLOSED ? 'closed' : 'retrying';
    });
  }

  closeStream() {
    this.stream?.close();
    this.stream = null;
    delete document.body.dataset.live;
  }

  arrived(entries) {
    if (!entries.length || !this.source) return;
    const follow = this.list.atBottom();
    for (const entry of entries) {
      this.source.live.push(entry);
      this.timeline.add(entry);
    }
    this.timeline.draw();
    this.list.grew(follow);
    this.showCount();
  }

  showCount() {
    const total = this.source?.total ?? 0;
    $('status').textContent = `${total.toLocaleString('en')} ${total === 1 ? 'entry' : 'entries'}`;
  }

  setState(state) {
    this.state = state;
    document.body.dataset.state = state;
  }

  // What the tests read beside the screen: the bars as the timeline drew
  // them, in pixels, with the scale that turns heights back into counts.
  snapshot() {
    const timeline = this.timeline;
    return {
      query: queryOfFilters(this.filters).toString(),
      state: this.state,
      total: this.source?.total ?? 0,
      bucket: timeline.histogram?.bucket ?? null,
      span: timeline.span ?? null,
      scale: timeline.scale ?? null,
      bars: timeline.drawn ?? [],
    };
  }
}

async function start() {
  let info;
  try {
    info = await getJson('/api/info', new URLSearchParams());
  } catch (error) {
    document.body.dataset.state = 'error';
    $('banner').textContent = `The server did not answer: ${error.message}`;
    $('banner').hidden = false;
    return;
  }
  document.title = `logcore ${info.folders?.length ? info.folders.join(', ') : ''}`.trim();
  const viewer = new Viewer(info);
  window.logcoreViewer = viewer;
  viewer.apply(filtersFromQuery(location.search), false);
}

start();
