// The list of entries: only the rows in view are in the document.

import { shownTime } from './time.js';

// Browsers stop growing an element near 2^25 px; past this the scroll bar
// stands for rows rather than pixels.
const MAX_SPACER_PX = 8_000_000;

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

export class ListView {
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
