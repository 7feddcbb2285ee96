// The filter controls above the list.

import { $ } from './dom.js';
import { emptyFilters } from './filters.js';
import { epochOfInput, localInputValue } from './time.js';

// How the filters name a module: by name, unless several ids share it (the
// plug-in gives every module it was never told of the same one).
export function moduleKey(module, known) {
  const name = module.module.toLowerCase();
  const sharing = known.filter((m) => m.module.toLowerCase() === name).length;
  if (sharing > 1 && module.module_id !== undefined) return `0x${module.module_id.toString(16)}`;
  return module.module;
}

const FIELD_OF_PARAMETER = {
  since: 'range-error', until: 'range-error', level: 'level-error', module: 'module-error',
  grep: 'grep-error', icase: 'grep-error', exclude: 'exclude-error', folder: 'folder-error',
  find: 'find-error',
};

export class Controls {
  // `entriesOf` counts each folder's entries where the server knows them (a store's devices).
  constructor(levels, folders, onChange, entriesOf = new Map()) {
    this.onChange = onChange;
    this.filters = emptyFilters();
    this.knownModules = [];
    this.folders = folders;
    this.entriesOf = entriesOf;
    $('folder-group').hidden = folders.length < 2;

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
    // Enter searches and hands the keys back to the list, for n and N.
    $('find').addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      this.change({ find: $('find').value });
      $('viewport').focus();
    });
    $('find').addEventListener('change', () => this.change({ find: $('find').value }));
    $('exclude').addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      const pattern = $('exclude').value;
      if (pattern && !this.filters.exclude.includes(pattern)) {
        this.change({ exclude: [...this.filters.exclude, pattern] });
      }
    });
    $('exclude-list').addEventListener('click', (event) => {
      const chip = event.target.closest('button[data-pattern]');
      if (!chip) return;
      this.change({ exclude: this.filters.exclude.filter((p) => p !== chip.dataset.pattern) });
    });
    // The lists drop down over the timeline: a click elsewhere or Escape
    // puts them away.
    const drops = [$('modules'), $('folders')];
    document.addEventListener('click', (event) => {
      for (const details of drops) {
        if (details.open && !details.contains(event.target)) details.open = false;
      }
    });
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') for (const details of drops) details.open = false;
    });
    $('folder-list').addEventListener('change', () => {
      const picked = [...$('folder-list').querySelectorAll('input:checked')]
        .map((box) => box.value);
      // Every device ticked is no choice at all; none ticked is no log to show.
      if (!picked.length) {
        this.showFolders();
        return;
      }
      this.change({ folders: picked.length === this.folders.length ? [] : picked });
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
    const since = epochOfInput($('since').value, this.filters.utc);
    const until = epochOfInput($('until').value, this.filters.utc);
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
    $('find').value = filters.find;
    $('icase').checked = filters.icase;
    $('exclude').value = '';
    $('exclude-list').replaceChildren(...filters.exclude.map((pattern) => {
      const chip = document.createElement('button');
      chip.type = 'button';
      chip.className = 'chip';
      chip.dataset.pattern = pattern;
      chip.title = 'show these again';
      chip.textContent = `${pattern} \u00d7`;
      return chip;
    }));
    this.showFolders();
    this.showModules(this.knownModules);
    this.clearErrors();
    // The zone may be all that changed: the range stands in it at once.
    if (this.histogram) this.showRange(this.histogram);
  }

  // Epochs as they are; presets and words typed into a link as the server
  // read them.
  showRange(histogram) {
    this.histogram = histogram;
    const { range, since, until, utc } = this.filters;
    const shown = (value, resolved) => (/^\d+$/.test(value) ? Number(value) : resolved);
    const start = shown(since, histogram.since);
    $('since').value = start ? localInputValue(start, utc) : '';
    const open = range || !until || until === 'now';
    $('until').value = open ? '' : localInputValue(shown(until, histogram.until), utc);
    for (const id of ['since', 'until']) $(id).title = utc ? 'UTC' : 'local time';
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

  showFolders() {
    const chosen = this.filters.folders;
    $('folder-list').replaceChildren(...this.folders.map((label) => {
      const row = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = label;
      box.checked = !chosen.length || chosen.includes(label);
      const name = document.createElement('span');
      name.textContent = label;
      row.append(box, name);
      if (this.entriesOf.has(label)) {
        const count = document.createElement('span');
        count.className = 'count';
        count.textContent = ` ${this.entriesOf.get(label).toLocaleString('en')}`;
        row.append(count);
      }
      return row;
    }));
    $('folder-summary').textContent = chosen.length ? chosen.join(', ') : 'all';
  }

  clearErrors() {
    for (const id of new Set(Object.values(FIELD_OF_PARAMETER))) $(id).textContent = '';
    for (const id of ['since', 'until', 'grep', 'level', 'exclude', 'find']) {
      $(id).removeAttribute('aria-invalid');
    }
  }

  // True when the error belongs to a field and is shown there.
  showError(error) {
    const field = FIELD_OF_PARAMETER[error.parameter];
    if (!field) return false;
    $(field).textContent = error.message;
    const input = { since: 'since', until: 'until', grep: 'grep', icase: 'grep', level: 'level',
                    exclude: 'exclude', find: 'find' }[
      error.parameter];
    if (input) $(input).setAttribute('aria-invalid', 'true');
    return true;
  }
}
