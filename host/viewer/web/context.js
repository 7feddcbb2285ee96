// An entry opened from the list: the entries before and after it as the
// folders hold them, whatever the filters, and its every field in full.

import { $ } from './dom.js';
import { fillRow, makeRow } from './list.js';
import { shownTime } from './time.js';

export class ContextView {
  constructor(levels, onClose, onOpen) {
    this.levels = levels;
    this.section = $('context');
    this.rowsBox = $('context-rows');
    this.entries = [];
    this.selected = null;
    this.reply = null;
    $('context-close').addEventListener('click', () => onClose());
    this.rowsBox.addEventListener('click', (event) => {
      const row = event.target.closest('.row');
      if (!row || window.getSelection()?.toString()) return;
      const entry = this.entries[Number(row.dataset.index)];
      if (entry?.at) onOpen(entry.at);
    });
  }

  get isOpen() {
    return !this.section.hidden;
  }

  get count() {
    return this.entries.length;
  }

  // Shows an answer of /api/context; `link` is the address of this view.
  show(reply, link, utc) {
    this.reply = reply;
    this.entries = reply.entries ?? [];
    this.section.hidden = false;
    document.body.dataset.context = 'open';
    $('context-link').href = link;
    const rows = this.entries.map((entry, index) => {
      const row = makeRow();
      fillRow(row, entry, this.levels, utc);
      row.dataset.index = String(index);
      if (index === reply.index) row.classList.add('target');
      return row;
    });
    this.rowsBox.replaceChildren(...rows);
    const target = this.entries[reply.index];
    $('context-title').textContent = `${reply.index} entries before it and ` +
      `${this.entries.length - reply.index - 1} after it, unfiltered`;
    this.showDetail(target, utc);
    this.select(reply.index, 'center');
  }

  // Every field of the entry, the text in full and wrapped: what a narrow
  // screen or a long line leaves out of the row.
  showDetail(entry, utc) {
    const fields = [
      ['Time', `${shownTime(entry, utc)}${utc ? ' UTC' : ''}`],
      ['Level', `${entry.level_name ?? ''} (${entry.level})`.trim()],
      ['Module', entry.module + (entry.module_id !== undefined
        ? ` (0x${entry.module_id.toString(16)})` : '')],
      ['Device', entry.folder ?? ''],
      ['Place', entry.at ?? ''],
      ['Text', entry.text],
    ];
    $('context-detail').replaceChildren(...fields.flatMap(([name, value]) => {
      const term = document.createElement('dt');
      term.textContent = name;
      const description = document.createElement('dd');
      description.textContent = value;
      description.className = name.toLowerCase();
      return [term, description];
    }));
  }

  close() {
    this.section.hidden = true;
    delete document.body.dataset.context;
    this.rowsBox.replaceChildren();
    this.entries = [];
    this.reply = null;
    this.selected = null;
  }

  select(index, block = 'nearest') {
    if (!this.entries.length) return;
    this.selected = Math.max(0, Math.min(this.entries.length - 1, index));
    for (const row of this.rowsBox.children) {
      row.classList.toggle('selected', Number(row.dataset.index) === this.selected);
    }
    this.rowsBox.children[this.selected]?.scrollIntoView({ block });
  }

  find(from, direction, test) {
    for (let i = from + direction; i >= 0 && i < this.entries.length; i += direction) {
      if (test(this.entries[i])) return i;
    }
    return null;
  }

  entryAt(index) {
    return this.entries[index];
  }
}
