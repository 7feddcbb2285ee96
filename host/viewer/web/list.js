// The list of entries: only the rows in view are in the document.

import { shownTime } from './time.js';

// Browsers stop growing an element near 2^25 px; past this the scroll bar
// stands for rows rather than pixels.
const MAX_SPACER_PX = 8_000_000;

// The text with the ranges the server's own matcher found marked: the page
// never runs the user's pattern itself. Marks count UTF-16 code units of the
// text as it arrived.
export function appendHighlighted(cell, text, marks) {
  cell.textContent = '';
  let last = 0;
  for (const [from, to] of marks ?? []) {
    if (from < last || to <= from || to > text.length) continue;
    cell.append(text.slice(last, from));
    const mark = document.createElement('mark');
    mark.textContent = text.slice(from, to);
    cell.append(mark);
    last = to;
  }
  cell.append(text.slice(last));
}

const CELLS = ['time', 'level', 'module', 'text', 'folder'];

export function makeRow() {
  const row = document.createElement('div');
  row.className = 'row';
  for (const name of CELLS) {
    const cell = document.createElement('span');
    cell.className = name;
    row.append(cell);
  }
  return row;
}

// One entry into a row of cells; how the list and the context show it.
export function fillRow(row, entry, levels, utc) {
  const [time, level, module, text, folder] = row.children;
  row.className = `row ${levels.classOf(entry.level)}`;
  row.dataset.epoch = String(entry.epoch);
  const clock = shownTime(entry, utc);
  time.replaceChildren(Object.assign(document.createElement('span'),
                                     { className: 'date', textContent: clock.slice(0, 11) }),
                       clock.slice(11));
  time.title = utc ? `${clock} UTC` : (entry.time ?? '');
  level.textContent = entry.level_name ?? String(entry.level);
  level.title = `level ${entry.level}: show this level and above`;
  module.textContent = entry.module;
  module.title = `only ${entry.module}` +
    (entry.module_id !== undefined ? ` (0x${entry.module_id.toString(16)})` : '');
  folder.textContent = entry.folder ?? '';
  appendHighlighted(text, entry.text, entry.marks);
  text.title = '';
}

export class ListView {
  constructor(viewport, levels, onPick, onOpen) {
    this.viewport = viewport;
    this.spacer = viewport.querySelector('#spacer');
    this.rowsBox = viewport.querySelector('#rows');
    this.levels = levels;
    this.onPick = onPick;
    this.onOpen = onOpen;
    this.source = null;
    this.utc = false;
    this.wrap = false;
    this.selected = null;
    this.pool = [];
    this.rowHeight = this.measureRowHeight();
    this.frame = 0;
    // Scroll events come once a frame already: drawing here rather than in
    // the next frame keeps blank rows off the screen.
    viewport.addEventListener('scroll', () => this.render());
    new ResizeObserver(() => {
      this.sizeSpacer();
      this.schedule();
    }).observe(viewport);
    this.rowsBox.addEventListener('click', (event) => this.pick(event));
  }

  measureRowHeight() {
    const probe = makeRow();
    this.rowsBox.append(probe);
    const height = probe.getBoundingClientRect().height || 22;
    probe.remove();
    return height;
  }

  show(source, filters) {
    this.source = source;
    this.utc = filters.utc;
    this.selected = null;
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

  // Wrapped rows have no height known ahead: the scroll bar then stands for
  // the row at the top of the view, from the first to the last, so a row
  // taller than the view never hides the ones after it.
  sizeSpacer() {
    const total = this.source?.total ?? 0;
    const height = this.wrap && total > 0
      ? (total - 1) * this.rowHeight + this.viewport.clientHeight
      : total * this.rowHeight;
    this.spacer.style.height = `${Math.min(height, MAX_SPACER_PX)}px`;
  }

  // The row at the top of wrapped rows, with the part of it scrolled past.
  wrappedTop() {
    const total = this.source?.total ?? 0;
    const range = this.viewport.scrollHeight - this.viewport.clientHeight;
    return range > 0 ? Math.min(total - 1, this.viewport.scrollTop / range * (total - 1)) : 0;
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
    if (this.wrap) {
      this.renderWrapped(total);
      return;
    }
    const top = this.virtualTop();
    const first = Math.max(0, Math.floor(top / this.rowHeight));
    const count = Math.min(total - first, this.screenRows());
    this.fillRows(first, count);
    const shift = this.viewport.scrollTop - (top - first * this.rowHeight);
    this.rowsBox.style.transform = `translateY(${shift}px)`;
    if (count > 0) this.source.prefetch(first, first + count - 1);
  }

  // Rows are at least one line tall: this many always cover the view.
  screenRows() {
    return Math.ceil(this.viewport.clientHeight / this.rowHeight) + 1;
  }

  fillRows(first, count) {
    while (this.pool.length < count) {
      this.pool.push(makeRow());
      this.rowsBox.append(this.pool.at(-1));
    }
    if (count > 0) this.source.keep(first, first + count - 1);
    for (let i = 0; i < this.pool.length; ++i) {
      const row = this.pool[i];
      row.hidden = i >= count;
      if (!row.hidden) this.fill(row, first + i);
    }
  }

  // The row at the top moves up by the part of it scrolled past; once the
  // rows from it to the end fit, the last screenful stands at the bottom.
  renderWrapped(total) {
    const view = this.viewport.clientHeight;
    this.viewport.style.setProperty('--wrapped-max', `${Math.max(view - 2 * this.rowHeight,
                                                                 this.rowHeight)}px`);
    const top = this.wrappedTop();
    let first = Math.floor(top);
    let count = Math.min(total - first, this.screenRows());
    this.fillRows(first, count);
    let shift = -(top - first) * (this.pool[0]?.offsetHeight ?? 0);
    if (first + count === total && this.rowsBox.offsetHeight + shift < view) {
      count = Math.min(total, this.screenRows());
      first = total - count;
      this.fillRows(first, count);
      shift = Math.min(0, view - this.rowsBox.offsetHeight);
    }
    this.rowsBox.style.transform = `translateY(${this.viewport.scrollTop + shift}px)`;
    if (count > 0) this.source.prefetch(first, first + count - 1);
  }

  // Draws every row anew, as after a change of zone.
  redraw() {
    for (const row of this.pool) delete row.dataset.row;
    this.schedule();
  }

  setWrap(wrap) {
    const [first] = this.visibleRange();
    const bottom = this.atBottom();
    this.wrap = wrap;
    this.redraw();
    this.sizeSpacer();
    if (bottom) this.viewport.scrollTop = this.viewport.scrollHeight;
    else this.scrollToRow(first, true);
  }

  // The rows drawn that show at least in part.
  drawnInView() {
    const view = this.viewport.getBoundingClientRect();
    return this.pool.filter((row) => {
      if (row.hidden) return false;
      const box = row.getBoundingClientRect();
      return box.bottom > view.top && box.top < view.bottom;
    }).map((row) => Number(row.dataset.row));
  }

  // The first and last rows in view.
  visibleRange() {
    if (this.wrap) {
      const shown = this.drawnInView();
      if (shown.length) return [shown[0], shown.at(-1)];
    }
    const first = Math.floor(this.virtualTop() / this.rowHeight);
    const rows = Math.max(1, Math.floor(this.viewport.clientHeight / this.rowHeight));
    return [first, Math.min((this.source?.total ?? 1) - 1, first + rows - 1)];
  }

  // Scrolls just enough for row `index` to be in view; wrapped, or when
  // `atTop`, puts it at the top.
  scrollToRow(index, atTop = false) {
    const total = this.source?.total ?? 0;
    if (!total) return;
    if (this.wrap) {
      if (!atTop && this.fullyInView(index)) return;
      const range = this.viewport.scrollHeight - this.viewport.clientHeight;
      this.viewport.scrollTop = total > 1 ? index / (total - 1) * range : 0;
      this.render();
      return;
    }
    const view = this.viewport.clientHeight;
    const full = total * this.rowHeight;
    const spacer = this.spacer.offsetHeight;
    const top = this.virtualTop();
    let wanted = top;
    const rowTop = index * this.rowHeight;
    if (rowTop < top || atTop) wanted = rowTop;
    else if (rowTop + this.rowHeight > top + view) wanted = rowTop + this.rowHeight - view;
    if (wanted === top) return;
    this.viewport.scrollTop = full <= spacer || spacer <= view ? wanted
      : wanted * (spacer - view) / (full - view);
    this.render();
  }

  fullyInView(index) {
    const row = this.pool.find((r) => !r.hidden && r.dataset.row === String(index));
    if (!row) return false;
    const box = row.getBoundingClientRect();
    const view = this.viewport.getBoundingClientRect();
    return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
  }

  select(index) {
    const total = this.source?.total ?? 0;
    if (!total) return;
    this.selected = Math.max(0, Math.min(total - 1, index));
    this.scrollToRow(this.selected);
    this.render();
  }

  // The next row from `from` in `direction` whose loaded entry passes `test`;
  // rows whose page is not here yet are passed over.
  find(from, direction, test) {
    const total = this.source?.total ?? 0;
    for (let i = from + direction, seen = 0; i >= 0 && i < total && seen < 50_000; i += direction) {
      const entry = this.source.peek(i);
      if (entry === undefined) continue;
      ++seen;
      if (test(entry)) return i;
    }
    return null;
  }

  fill(row, index) {
    const entry = this.source.entry(index);
    row.classList.toggle('selected', index === this.selected);
    if (row.dataset.row === String(index) && row.entry === entry && entry) return;
    row.dataset.row = String(index);
    row.entry = entry;
    if (!entry) {
      row.className = 'row loading';
      delete row.dataset.epoch;
      for (const cell of row.children) cell.textContent = '';
      row.children[3].textContent = '\u2026';
      return;
    }
    fillRow(row, entry, this.levels, this.utc);
    row.classList.toggle('selected', index === this.selected);
  }

  pick(event) {
    const cell = event.target.closest('.level, .module');
    const entry = cell?.parentElement.entry;
    if (!entry) {
      const row = event.target.closest('.row');
      if (row?.entry && !window.getSelection()?.toString()) {
        this.selected = Number(row.dataset.row);
        this.render();
        this.onOpen(this.selected);
      }
      return;
    }
    if (cell.classList.contains('module')) this.onPick({ entry });
    else this.onPick({ level: entry.level_name ?? String(entry.level) });
  }
}
