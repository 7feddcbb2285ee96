// The rows of the list, fetched from the server page by page.

import { apiQuery } from './filters.js';
import { getJson } from './api.js';

const PAGE_ROWS = 200;
const MAX_PAGE_ROWS = 5000;
const CACHED_PAGES = 40;

// The rows of one set of filters: the pages fetched so far, and whatever the
// live stream added after the histogram counted.
export class RowSource {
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
    // The start of the range the histogram counted, as an epoch: a relative
    // one moves on, and the stream and its catch-up must count the same.
    this.since = histogram.since;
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

  // The entry if its page is here, without asking for it.
  peek(row) {
    if (row >= this.counted) return this.live[row - this.counted];
    const index = Math.floor(row / PAGE_ROWS);
    return this.pages.get(index)?.entries?.[row - index * PAGE_ROWS];
  }

  // Where a row stands among the entries these filters let through: the
  // cursor of its page, or for what the stream brought, its date's count.
  placeOf(row) {
    if (row < this.counted) return this.cursorOf(row);
    const entry = this.live[row - this.counted];
    // A live entry names itself: no count of the page's can move it.
    if (entry.at) return entry.at;
    const date = dateOfEntry(entry);
    let index = this.days.find((day) => day.date === date)?.entries ?? 0;
    for (const earlier of this.live.slice(0, row - this.counted)) {
      if (dateOfEntry(earlier) === date) ++index;
    }
    return `${date}:${index}`;
  }

  // The entries of a date the page has counted or received.
  countOf(date) {
    let count = this.days.find((day) => day.date === date)?.entries ?? 0;
    for (const entry of this.live) if (dateOfEntry(entry) === date) ++count;
    return count;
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

  // The next row from `from` in `direction` whose entry passes `test`,
  // fetching the pages that are not here on the way; null when there is
  // none within `most` pages.
  async findRow(from, direction, test, most = 100) {
    const rows = (lowest, entries) => {
      const order = [...entries.keys()];
      if (direction < 0) order.reverse();
      for (const i of order) {
        const row = lowest + i;
        if ((row - from) * direction > 0 && test(entries[i])) return row;
      }
      return null;
    };
    if (direction < 0 && from > this.counted) {
      const found = rows(this.counted, this.live.slice(0, from - this.counted));
      if (found !== null) return found;
    }
    let index = Math.floor(Math.min(from + direction, this.counted - 1) / PAGE_ROWS);
    for (let fetched = 0; index >= 0 && index * PAGE_ROWS < this.counted && fetched < most;
      index += direction) {
      let entries = this.pages.get(index)?.entries;
      if (!entries) {
        ++fetched;
        entries = (await getJson('/api/entries', this.pageQuery(index),
                                 this.controller.signal)).entries;
      }
      const found = rows(index * PAGE_ROWS, entries);
      if (found !== null) return found;
    }
    return direction > 0 ? rows(this.counted, this.live) : null;
  }

  pageQuery(index) {
    const first = index * PAGE_ROWS;
    const query = apiQuery(this.filters, { withFind: true });
    query.set('cursor', this.cursorOf(first));
    query.set('limit', String(Math.min(PAGE_ROWS, this.counted - first)));
    return query;
  }

  load(index) {
    const page = { entries: null, controller: new AbortController() };
    this.pages.set(index, page);
    while (this.pages.size > CACHED_PAGES) {
      const [oldest, dropped] = this.pages.entries().next().value;
      dropped.controller.abort();
      this.pages.delete(oldest);
    }
    const query = this.pageQuery(index);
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

// The newest rows alone, shown while the histogram that counts the range is
// on its way.
export class NewestRows {
  constructor(entries) {
    this.entries = entries;
    this.live = [];
    this.since = null;
    this.controller = new AbortController();
  }

  get total() {
    return this.entries.length;
  }

  close() {}
  keep() {}
  prefetch() {}
  entry(row) {
    return this.entries[row];
  }
  peek(row) {
    return this.entries[row];
  }
  // Not a place the filters' pages know: opened once the range is counted.
  placeOf() {
    return null;
  }
}

// The local date of the day file that holds the entry: what cursors count in.
function dateOfEntry(entry) {
  return /(\d{8})\.txt$/i.exec(entry.day_file ?? '')?.[1];
}

export { MAX_PAGE_ROWS };
