// The page logcore serve hands out. It talks only to the server's /api, and
// puts log text into the document only as text nodes: a log line is input
// from a device, not markup.

import { $ } from './dom.js';
import { apiQuery, emptyFilters, endsNow, filtersFromQuery, queryOfFilters } from './filters.js';
import { ApiError, getJson } from './api.js';
import { Levels } from './levels.js';
import { MAX_PAGE_ROWS, RowSource } from './rows.js';
import { ListView } from './list.js';
import { Timeline } from './timeline.js';
import { Controls, moduleKey } from './controls.js';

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
    // While a catch-up is on its way, what the stream brings waits here.
    this.held = null;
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
    if (this.source?.since != null) query.set('since', String(this.source.since));
    const stream = new EventSource(`/api/follow?${query}`);
    this.stream = stream;
    stream.addEventListener('open', () => {
      if (this.stream === stream) document.body.dataset.live = 'open';
    });
    stream.addEventListener('start', (event) => {
      if (generation !== this.generation) return;
      this.catchUp(JSON.parse(event.data), generation);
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
    this.held = null;
    delete document.body.dataset.live;
  }

  // A stream starts after the entries the server had at that moment: those
  // the page has not counted (written while it loaded, or while a stream was
  // away) are fetched, and what the stream brings waits behind them.
  catchUp(start, generation) {
    const source = this.source;
    if (!source || !start.date) return;
    const known = source.countOf(start.date);
    const missing = start.entries - known;
    if (missing <= 0) return;
    const held = [];
    this.held = held;
    const query = apiQuery(this.filters, { withRange: false });
    query.set('since', String(source.since));
    query.set('cursor', `${start.date}:${known}`);
    query.set('limit', String(Math.min(missing, MAX_PAGE_ROWS)));
    const release = (caught) => {
      if (this.held !== held || generation !== this.generation) return;
      this.held = null;
      this.arrived([...caught, ...held]);
    };
    getJson('/api/entries', query, source.controller.signal).then(
      (reply) => release(reply.entries.slice(0, missing)),
      () => release([]));
  }

  arrived(entries) {
    if (this.held) {
      this.held.push(...entries);
      return;
    }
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
