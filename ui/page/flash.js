// The arrival flash: the ground of a newly arrived element (alert rows, and
// the items of the panes) fades from rgba(59, 130, 246, 0.3) to transparent
// over one second, easing out, and the element carries the class new-row
// until then.
//
// Without a GPU the web view paints without compositing, so every change of
// the fade repaints the flashing rows and hands the picture to the window: a
// smooth fade at the display's frame rate repaints the top of the table some
// sixty times a second, about two thirds of the page's cost at a busy open.
// The fade is therefore stepped by one clock for the whole page instead of
// animated by the engine: all flashing elements (of the table and of both
// panes) take their next value together, at most STEPS_PER_SECOND times a
// second, and every frame that the scheduler draws for arrivals moves every
// flash on (at most RIDES_PER_SECOND times a second, however fast they come),
// so at a steady stream of arrivals the fade costs no frame of its own. The
// values follow the same ease-out curve as a CSS animation of one second.
//
// Bounded flashes (the alert table): while the table is at the top, rows
// pushed below the table's box by newer arrivals cannot be in view, so they
// lose the flash at once and only the newest rows that fit in the box flash.
// Rows are measured by a table of lowest row heights (no layout is read), so
// a row still in view does not lose its flash early.

import { everyFrame } from './scheduler.js';

export const FLASH_MS = 1000;
export const STEPS_PER_SECOND = 8;
const STEP_MS = 1000 / STEPS_PER_SECOND;
export const RIDES_PER_SECOND = 20;
const RIDE_MS = 1000 / RIDES_PER_SECOND;
const FLASH_RGB = '59, 130, 246';
const FLASH_ALPHA = 0.3;

// CSS's ease-out, cubic-bezier(0, 0, 0.58, 1), at progress x in [0, 1].
export function easeOut(x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // Solve x(s) = x for the curve parameter s by Newton's method, then y(s).
  const bx = (s) => 3 * (1 - s) * s * s * 0.58 + s * s * s;
  const dbx = (s) => 3 * 0.58 * (2 * s - 3 * s * s) + 3 * s * s;
  let s = x;
  for (let i = 0; i < 8; i++) {
    const d = dbx(s);
    if (d === 0) break;
    s -= (bx(s) - x) / d;
    s = Math.min(1, Math.max(0, s));
  }
  return 3 * (1 - s) * s * s + s * s * s;
}

// The flash ground after elapsed milliseconds.
export function flashGround(elapsed) {
  const alpha = FLASH_ALPHA * (1 - easeOut(elapsed / FLASH_MS));
  return `rgba(${FLASH_RGB}, ${alpha.toFixed(3)})`;
}

const FIRST_GROUND = flashGround(0);

// The one clock of every flash: when the flashes last took their values, and
// the pending step's timer.
const clock = {
  flashes: new Set(),
  lastAdvance: -Infinity,
  timer: null,
};

// Every flash takes its value for the time now.
function advanceAll(now) {
  clock.lastAdvance = now;
  for (const flash of clock.flashes) flash.advance(now);
  for (const flash of clock.flashes) if (flash.flashing.length === 0) clock.flashes.delete(flash);
  if (clock.flashes.size === 0) stopTimer();
}

// A frame or an arrival moves the flashes on when the last step is at least
// RIDE_MS old.
function ride(now) {
  if (clock.flashes.size > 0 && now - clock.lastAdvance >= RIDE_MS) advanceAll(now);
}

// The next step is due STEP_MS after the flashes last took their values (a
// frame or an arrival in between moves it on), or when the oldest flash is
// due to end if that is sooner. The timer is not moved for each arrival:
// when it fires early, it waits for the rest.
function due() {
  let at = clock.lastAdvance + STEP_MS;
  for (const flash of clock.flashes) {
    if (flash.flashing.length > 0) at = Math.min(at, flash.flashing[0].start + FLASH_MS);
  }
  return at;
}

function arm(now) {
  clock.timer = null;
  if (clock.flashes.size === 0) return;
  clock.timer = setTimeout(() => {
    const at = performance.now();
    if (at >= due()) advanceAll(at);
    arm(at);
  }, Math.max(0, due() - now));
}

function stopTimer() {
  if (clock.timer === null) return;
  clearTimeout(clock.timer);
  clock.timer = null;
}

everyFrame(() => {
  if (clock.flashes.size > 0) ride(performance.now());
});

export class ArrivalFlash {
  // Without options the flashes are unbounded. For a bounded flash:
  // rowHeight(element): its lowest height; margin: how far below the box an
  // element may start and still flash (px); viewHeight(): the box's height;
  // scrolled(): whether the box is scrolled away from the top.
  constructor(options = {}) {
    this.rowHeight = options.rowHeight || null;
    this.margin = options.margin || 0;
    this.viewHeight = options.viewHeight || null;
    this.scrolled = options.scrolled || (() => true);
    // The arrivals still flashing, oldest first, each { elements, start,
    // height, ground }, and the sum of their heights.
    this.flashing = [];
    this.flashingHeight = 0;
  }

  // Starts the flash of one arrival's elements, which are about to be shown.
  // Their first ground is the style sheet's rule for the class; each later
  // step sets its ground on the element itself.
  mark(elements) {
    const now = performance.now();
    ride(now);
    for (const element of elements) element.classList.add('new-row');
    let height = 0;
    if (this.rowHeight) for (const element of elements) height += this.rowHeight(element);
    this.flashing.push({ elements, start: now, height, ground: FIRST_GROUND });
    this.flashingHeight += height;
    if (this.viewHeight && !this.scrolled()) this.cutBelowBox();
    clock.flashes.add(this);
    if (clock.timer === null) arm(now);
  }

  // Takes the flash off every element that still flashes (a full render
  // draws its rows without it).
  clear() {
    for (const arrival of this.flashing) end(arrival);
    this.flashing = [];
    this.flashingHeight = 0;
    clock.flashes.delete(this);
    if (clock.flashes.size === 0) stopTimer();
  }

  // The oldest arrival starts below the box once the newer ones fill it.
  cutBelowBox() {
    const limit = this.viewHeight() + this.margin;
    let cut = 0;
    while (cut < this.flashing.length && this.flashingHeight - this.flashing[cut].height >= limit) {
      this.flashingHeight -= this.flashing[cut].height;
      end(this.flashing[cut]);
      cut++;
    }
    if (cut > 0) this.flashing = this.flashing.slice(cut);
  }

  // Every flash of this one takes its value for the time now; those of a
  // second or more end (the clock calls it for all flashes together).
  advance(now) {
    let ended = 0;
    while (ended < this.flashing.length && now - this.flashing[ended].start >= FLASH_MS) {
      this.flashingHeight -= this.flashing[ended].height;
      end(this.flashing[ended]);
      ended++;
    }
    if (ended > 0) this.flashing = this.flashing.slice(ended);
    for (const arrival of this.flashing) {
      const ground = flashGround(now - arrival.start);
      if (ground === arrival.ground) continue;
      arrival.ground = ground;
      for (const element of arrival.elements) {
        if (element.classList.contains('new-row')) element.style.backgroundColor = ground;
      }
    }
  }
}

function end(arrival) {
  for (const element of arrival.elements) {
    element.classList.remove('new-row');
    element.style.removeProperty('background-color');
  }
}
