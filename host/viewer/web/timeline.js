// The timeline: entries per bucket, stacked by level class, drawn on a canvas.

import { BUCKET_SECONDS, axisTicks, bucketEnd, bucketStart, shownTime } from './time.js';

export class Timeline {
  constructor(canvas, tooltip, levels, onSelect) {
    this.canvas = canvas;
    this.tooltip = tooltip;
    this.levels = levels;
    this.onSelect = onSelect;
    this.histogram = null;
    this.zone = null;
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

  // Nothing to draw: no bars and no axis.
  clear() {
    this.histogram = null;
    this.drawn = [];
    this.draw();
  }

  setZone(zone) {
    this.zone = zone;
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
    this.ticks = [];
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
    // Room for a label of date and time between two ticks.
    const room = span / Math.max(1, width / 95);
    this.ticks = this.zone ? axisTicks(this.span.since, this.span.until, room, this.zone) : [];
    for (const tick of this.ticks) {
      const x = this.xOf(tick.epoch, width);
      g.beginPath();
      g.moveTo(Math.round(x) + 0.5, 0);
      g.lineTo(Math.round(x) + 0.5, 4);
      g.stroke();
      const w = g.measureText(tick.label).width;
      g.fillText(tick.label, Math.min(Math.max(0, x - w / 2), width - w), 4);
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
    const start = shownTime({ epoch: bucket.epoch, time: bucket.start }, this.zone?.utc);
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
