// The page logcore serve hands out. It talks only to the server's /api, and
// puts log text into the document only as text nodes: a log line is input
// from a device, not markup.

import { $ } from './dom.js';
import { apiQuery, emptyFilters, endsNow, filtersFromQuery, queryOfFilters } from './filters.js';
import { ApiError, getJson } from './api.js';
import { Levels } from './levels.js';
import { MAX_PAGE_ROWS, NewestRows, RowSource } from './rows.js';
import { ListView } from './list.js';
import { Timeline } from './timeline.js';
import { Controls, moduleKey } from './controls.js';
import { ContextView } from './context.js';
import { Zone } from './time.js';

const NEWEST_ROWS = 200;

// The entry a permalink opens: its identity (folder, day file, offset, time,
// mark of the file), or as older links name it, its place among all entries
// of its date.
function entryOfHash(hash) {
  const match = /^#entry=([\w.\/%-]+:[\w.\/%-]+:\d+:-?\d+:[0-9a-f]{8}|\d{8}:\d+)$/.exec(hash);
  return match ? match[1] : null;
}

class Viewer {
  constructor(info) {
    this.info = info;
    this.skew = info.now ? info.now - Date.now() / 1000 : 0;
    this.levels = new Levels(info);
    this.folders = info.folders ?? [];
    this.controls = new Controls(this.levels, this.folders, (filters) => this.apply(filters, true),
      new Map((info.devices ?? []).map((device) => [device.name, device.entries])));
    this.timeline = new Timeline($('timeline-canvas'), $('tooltip'), this.levels,
      (since, until) => this.apply({ ...this.filters, range: null,
                                     since: String(since), until: String(until) }, true));
    this.list = new ListView($('viewport'), this.levels, (choice) => this.pick(choice),
                             (row) => this.openRow(row));
    this.context = new ContextView(this.levels, () => this.closeContext(true),
                                   (place) => this.openEntry(place, true));
    this.zone = new Zone(info.zone ?? null, false);
    this.timeline.setZone(this.zone);
    this.filters = emptyFilters();
    this.loadedQuery = null;
    this.contextGeneration = 0;
    this.modulesKey = null;
    this.modulesLoad = null;
    this.source = null;
    this.stream = null;
    // While a catch-up is on its way, what the stream brings waits here.
    this.held = null;
    this.generation = 0;
    this.loads = null;
    window.addEventListener('popstate', () => {
      this.apply(filtersFromQuery(location.search), false);
      this.followHash();
    });
    setInterval(() => this.timeline.reachNow(this.now()), 30_000);
    $('zone').addEventListener('click', () =>
      this.apply({ ...this.filters, utc: !this.filters.utc }, true));
    $('wrap').addEventListener('change', () => {
      document.body.classList.toggle('wrap', $('wrap').checked);
      this.list.setWrap($('wrap').checked);
    });
    document.addEventListener('keydown', (event) => this.key(event));
    this.showFolderErrors(info.errors);
  }

  // The place of an entry in the address: a link that opens the same view.
  link(place) {
    const query = queryOfFilters(this.filters).toString();
    return `${location.pathname}${query ? `?${query}` : ''}#entry=${place}`;
  }

  openRow(row) {
    const place = this.source?.placeOf(row);
    if (!place) return;
    if (!/^\d{8}:\d+$/.test(place)) {
      this.openEntry(place, true);
      return;
    }
    const query = apiQuery(this.filters, { withFind: true });
    query.set('cursor', place);
    this.showContext(query, true);
  }

  openEntry(place, push) {
    // Filters that decide nothing here; the search marks its matches.
    const query = new URLSearchParams();
    if (this.filters.grep) query.set('grep', this.filters.grep);
    if (this.filters.find) query.set('find', this.filters.find);
    if (this.filters.icase) query.set('icase', '1');
    query.set('entry', place);
    this.showContext(query, push);
  }

  async showContext(query, push) {
    const generation = ++this.contextGeneration;
    try {
      const reply = await getJson('/api/context', query);
      if (generation !== this.contextGeneration) return;
      const link = this.link(reply.entry);
      if (push && location.hash !== `#entry=${reply.entry}`) history.pushState(null, '', link);
      else if (!push) history.replaceState(null, '', link);
      this.context.show(reply, link, this.filters.utc);
      this.showFolderErrors(reply.errors);
    } catch (error) {
      if (generation !== this.contextGeneration) return;
      $('banner').textContent = `The entry could not be opened: ${error.message}`;
      $('banner').hidden = false;
    }
  }

  closeContext(push) {
    ++this.contextGeneration;
    this.context.close();
    if (push && location.hash) {
      history.pushState(null, '', `${location.pathname}${location.search}`);
    }
    $('viewport').focus({ preventScroll: true });
  }

  followHash() {
    const place = entryOfHash(location.hash);
    if (place) {
      if (this.context.reply?.entry !== place) this.openEntry(place, false);
    } else if (this.context.isOpen) {
      this.closeContext(false);
    }
  }

  // j/k a row down and up, g/G the first and last, n/N the next and previous
  // match of the search, e/E of an error; Enter opens a row, Escape closes
  // it; / goes to the search that marks without filtering.
  key(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target.closest?.('input, select, textarea, button, summary')) {
      if (event.key === 'Escape' && event.target.blur) event.target.blur();
      if (event.target.closest('input, select, textarea')) return;
      if (event.key === 'Enter' || event.key === ' ') return;
    }
    const view = this.context.isOpen ? this.context : this.list;
    const count = view === this.list ? (this.source?.total ?? 0) : this.context.count;
    const here = view.selected;
    const isError = (entry) => ['error', 'critical'].includes(this.levels.classOf(entry.level));
    const isMatch = (entry) => (entry.marks?.length ?? 0) > 0;
    const go = (index) => {
      if (index !== null && index !== undefined) view.select(index);
    };
    const start = (direction) => {
      if (here !== null && here !== undefined) return here;
      if (view !== this.list) return this.context.reply?.index ?? 0;
      const [first, last] = this.list.visibleRange();
      return direction > 0 ? first - 1 : last + 1;
    };
    switch (event.key) {
      case '/':
        $('find').focus();
        $('find').select();
        break;
      case 'j': go(start(1) + 1); break;
      case 'k': go(start(-1) - 1); break;
      case 'g': go(0); break;
      case 'G': go(count - 1); break;
      case 'n': this.step(view, start(1), 1, isMatch); break;
      case 'N': this.step(view, start(-1), -1, isMatch); break;
      case 'e': go(view.find(start(1), 1, isError)); break;
      case 'E': go(view.find(start(-1), -1, isError)); break;
      case 'Enter':
        if (view === this.list && here !== null) this.openRow(here);
        else if (view === this.context && here !== null) {
          const entry = this.context.entryAt(here);
          if (entry?.at) this.openEntry(entry.at, true);
        }
        break;
      case 'Escape':
        if (this.context.isOpen) this.closeContext(true);
        return;
      default:
        return;
    }
    event.preventDefault();
  }

  // To the next match in `direction`: in the list also among the rows whose
  // page has not been fetched, so that none is passed over.
  step(view, from, direction, test) {
    if (view !== this.list || !this.source?.findRow) {
      const found = view.find(from, direction, test);
      if (found !== null) view.select(found);
      return;
    }
    const { source } = this;
    source.findRow(from, direction, test).then((found) => {
      if (this.source !== source) return;
      if (found !== null) this.list.select(found);
      else $('status').textContent = `no ${direction > 0 ? 'later' : 'earlier'} match`;
    }, (error) => {
      if (error.name !== 'AbortError') this.failed(error);
    });
  }

  showFolderErrors(errors) {
    const banner = $('folder-banner');
    const list = errors ?? [];
    banner.textContent = list.map((e) => `${e.folder}: ${e.message}`).join('\n');
    banner.hidden = list.length === 0;
  }

  // The module list depends on the folders and the range only.
  loadModules(filters) {
    const query = apiQuery(filters, { withEntryFilters: false });
    const key = query.toString();
    if (key === this.modulesKey) return;
    this.modulesKey = key;
    this.modulesLoad?.abort();
    this.modulesLoad = new AbortController();
    this.modulesLoaded = getJson('/api/modules', query, this.modulesLoad.signal).then(
      (reply) => {
        if (this.modulesKey === key) this.controls.showModules(reply.modules ?? []);
      },
      (error) => {
        if (this.modulesKey === key) this.modulesKey = null;
        if (error.name !== 'AbortError') console.warn(`modules: ${error.message}`);
      });
  }

  now() {
    return Math.floor(Date.now() / 1000 + this.skew);
  }

  async pick(choice) {
    if (choice.entry) {
      // Whether a name is shared by several ids is known from the module list
      // only: a click before it arrives waits for it, as a load does.
      if (this.modulesLoaded) {
        const before = this.state;
        this.setState('loading');
        await this.modulesLoaded;
        if (this.state === 'loading') this.setState(before);
      }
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
      if (this.context.isOpen) this.closeContext(false);
    }
    const zoneChanged = filters.utc !== this.filters.utc;
    this.filters = filters;
    this.controls.show(filters);
    if (zoneChanged || !$('zone').textContent) {
      this.zone = new Zone(this.info.zone ?? null, filters.utc);
      $('zone').textContent = filters.utc ? 'Times: UTC' : `Times: ${this.zone.name} (device)`;
      $('zone').setAttribute('aria-pressed', String(filters.utc));
      this.timeline.setZone(this.zone);
      this.list.utc = filters.utc;
      this.list.redraw();
    }
    const shownFolders = filters.folders.length || this.folders.length;
    document.body.dataset.devices = shownFolders > 1 ? 'many' : 'one';
    const api = apiQuery(filters).toString();
    const suffix = api ? `${api}&` : '';
    $('download-jsonl').href = `/api/entries?${suffix}format=jsonl`;
    $('download-raw').href = `/api/entries?${suffix}format=raw`;
    // The time zone alone changes how entries are shown, not which; the
    // search changes their marks.
    const loaded = apiQuery(filters, { withFind: true }).toString();
    if (loaded === this.loadedQuery && this.state !== 'error') return;
    this.loadedQuery = loaded;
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
    // The newest rows first: counting a long range takes longer than its last day.
    const newest = apiQuery(filters);
    newest.set('newest', String(NEWEST_ROWS));
    getJson('/api/entries', newest, signal).then((reply) => {
      if (generation !== this.generation || this.source || !reply.entries?.length) return;
      this.list.show(new NewestRows(reply.entries ?? []), filters);
      this.showFolderErrors(reply.errors);
    }, () => {});
    try {
      const histogram = await getJson('/api/histogram', apiQuery(filters), signal);
      if (generation !== this.generation) return;
      // After the histogram, not beside it: both read the whole range, and
      // the module list can find the dates it read in the cache.
      this.loadModules(filters);
      this.showFolderErrors(histogram.errors);
      this.controls.showRange(histogram);
      // As logcore search says it: what each folder holds, and where to look.
      $('empty').textContent = histogram.empty ?? 'No entries match these filters in this range.';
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
    this.loadedQuery = null;
    this.timeline.clear();
    this.list.clear();
    $('status').textContent = '';
    if (!(error instanceof ApiError) || !this.controls.showError(error)) {
      $('banner').textContent = `The server did not answer: ${error.message}`;
      $('banner').hidden = false;
    }
  }

  openStream(generation) {
    const query = apiQuery(this.filters, { withRange: false, withFind: true });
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
    const query = apiQuery(this.filters, { withRange: false, withFind: true });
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
      ticks: timeline.ticks ?? [],
      zone: this.zone.name,
      context: this.context.reply ? { entry: this.context.reply.entry,
                                      index: this.context.reply.index } : null,
      selected: (this.context.isOpen ? this.context.selected : this.list.selected) ?? null,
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
  viewer.followHash();
}

start();
