// The arrival flash: its ease-out values, its steps (all flashes together, at
// most eight a second, an arrival moving them on), its end after one second,
// and the bound of the table box.
import test from 'node:test';
import assert from 'node:assert/strict';
import { env } from '../support/page-env.mjs';

const { ArrivalFlash, FLASH_MS, RIDES_PER_SECOND, STEPS_PER_SECOND, easeOut, flashGround } = await import('../../../ui/page/flash.js');

// CSS's ease-out, cubic-bezier(0, 0, 0.58, 1), by bisection on the curve.
function referenceEaseOut(x) {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 60; i++) {
    const s = (lo + hi) / 2;
    const bx = 3 * (1 - s) * s * s * 0.58 + s * s * s;
    if (bx < x) lo = s;
    else hi = s;
  }
  const s = (lo + hi) / 2;
  return 3 * (1 - s) * s * s + s * s * s;
}

test('the fade follows the ease-out curve from 0.3 to transparent', () => {
  for (const x of [0, 0.05, 0.125, 0.25, 0.5, 0.75, 0.9, 1]) {
    assert.ok(Math.abs(easeOut(x) - referenceEaseOut(x)) < 1e-6, `x = ${x}`);
  }
  assert.equal(flashGround(0), 'rgba(59, 130, 246, 0.300)');
  assert.equal(flashGround(FLASH_MS), 'rgba(59, 130, 246, 0.000)');
  assert.equal(flashGround(500), `rgba(59, 130, 246, ${(0.3 * (1 - referenceEaseOut(0.5))).toFixed(3)})`);
});

// Timers under the test's hand; the page clock is env.clock.
function withTimers(fn) {
  const saved = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout };
  const timers = new Map();
  let next = 1;
  globalThis.setTimeout = (callback, ms) => {
    timers.set(next, { callback, at: env.clock.now + ms });
    return next++;
  };
  globalThis.clearTimeout = (id) => timers.delete(id);
  // Runs the earliest timer, moving the clock to its time.
  const fire = () => {
    const [id, timer] = [...timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
    timers.delete(id);
    env.clock.now = timer.at;
    timer.callback();
    return timer.at;
  };
  try {
    fn({ timers, fire });
  } finally {
    Object.assign(globalThis, saved);
  }
}

const element = () => env.document.createElement('tr');
// The flash ground's opacity: the element's own, or the style sheet's first
// (0.3) while it has the class only; NaN once the flash is over.
const alpha = (el) => {
  if (!el.classList.contains('new-row')) return NaN;
  if (el.style.backgroundColor === '') return 0.3;
  return Number(/rgba\(59, 130, 246, ([\d.]+)\)/.exec(el.style.backgroundColor)[1]);
};

test('flashes step together, an arrival moves them on, and they end after one second', () => {
  withTimers(({ timers, fire }) => {
    const flash = new ArrivalFlash();
    const start = env.clock.now;
    const a = [element(), element()];
    flash.mark(a);
    // The first ground is the style sheet's, for the class.
    assert.ok(a.every((el) => el.classList.contains('new-row') && el.style.backgroundColor === ''));
    assert.equal(timers.size, 1);

    // An arrival 60 ms later moves the first flash on at once.
    env.clock.now = start + 60;
    const b = [element()];
    flash.mark(b);
    assert.equal(alpha(a[0]), Number(flashGround(60).match(/[\d.]+\)$/)[0].slice(0, -1)));
    assert.equal(b[0].style.backgroundColor, '');
    assert.equal(alpha(b[0]), 0.3);
    assert.equal(timers.size, 1, 'one pending step for all flashes');

    // Without further arrivals: steps STEP_MS apart, each lowering every
    // ground together, until both flashes have ended; a step comes early
    // only to end a flash on time.
    const stepMs = 1000 / STEPS_PER_SECOND;
    const steps = [];
    let last = [alpha(a[0]), alpha(b[0])];
    while (timers.size > 0) {
      const at = fire() - start;
      const now = [alpha(a[0]), alpha(b[0])];
      const stepped = now[0] !== last[0] || now[1] !== last[1];
      if (stepped) steps.push(at);
      if (stepped && at < FLASH_MS) {
        assert.ok(now[0] < last[0] && now[1] < last[1], `step at ${at}`);
        assert.equal(alpha(a[1]), now[0]);
      }
      last = now;
    }
    const expected = [];
    for (let t = 60 + stepMs; t < FLASH_MS; t += stepMs) expected.push(t);
    assert.deepEqual(steps, [...expected, FLASH_MS, FLASH_MS + 60]);
    for (const el of [...a, ...b]) {
      assert.equal(el.classList.contains('new-row'), false);
      assert.equal(el.style.backgroundColor, '');
    }
  });
});

test('arrivals in quick succession move the flashes on at most RIDES_PER_SECOND times a second', () => {
  withTimers(({ timers }) => {
    const flash = new ArrivalFlash();
    const first = [element()];
    flash.mark(first);
    const seen = new Set();
    // 500 arrivals a second for 400 ms.
    for (let t = 2; t <= 400; t += 2) {
      env.clock.now += 2;
      flash.mark([element()]);
      seen.add(first[0].style.backgroundColor);
    }
    assert.ok(seen.size <= 1 + (400 * RIDES_PER_SECOND) / 1000, `${seen.size} grounds`);
    assert.ok(seen.size >= (400 * RIDES_PER_SECOND) / 1000 - 1, `${seen.size} grounds`);
    assert.equal(timers.size, 1);
    flash.clear();
  });
});

test('a bounded flash keeps only the arrivals that start inside the box; clear() ends all', () => {
  withTimers(({ timers }) => {
    let scrolled = false;
    const flash = new ArrivalFlash({ rowHeight: () => 40, margin: 20, viewHeight: () => 200, scrolled: () => scrolled });
    const arrivals = [];
    for (let i = 0; i < 6; i++) {
      arrivals.push([element(), element()]);
      flash.mark(arrivals[i]);
    }
    // Arrivals are 80 px: the newest three start above 200 + 20 px.
    const flashing = arrivals.map((rows) => rows[0].classList.contains('new-row'));
    assert.deepEqual(flashing, [false, false, false, true, true, true]);
    assert.ok(arrivals[0].every((el) => el.style.backgroundColor === ''));
    // Scrolled away from the top, every arrival keeps its flash.
    scrolled = true;
    for (let i = 0; i < 4; i++) {
      arrivals.push([element(), element()]);
      flash.mark(arrivals.at(-1));
    }
    const lit = () => arrivals.filter((rows) => rows[0].classList.contains('new-row')).length;
    assert.equal(lit(), 7);
    flash.clear();
    assert.equal(lit(), 0);
    assert.equal(timers.size, 0);
    assert.ok(arrivals.flat().every((el) => el.style.backgroundColor === ''));
  });
});

test('the flashes of the table and of both panes share one clock, which frames with arrivals move on', async () => {
  const { scheduleRender } = await import('../../../ui/page/scheduler.js');
  withTimers(({ timers }) => {
    const table = new ArrivalFlash();
    const pane = new ArrivalFlash();
    const start = env.clock.now;
    const a = [element()];
    const b = [element()];
    table.mark(a);
    pane.mark(b);
    assert.equal(timers.size, 1, 'one pending step for every flash');
    // A frame drawn for an arrival 70 ms on steps both.
    env.clock.now = start + 70;
    scheduleRender('stats');
    env.runFrames();
    assert.equal(alpha(a[0]), alpha(b[0]));
    assert.ok(alpha(a[0]) < 0.3);
    table.clear();
    assert.equal(timers.size, 1, 'the pane still flashes');
    pane.clear();
    assert.equal(timers.size, 0);
  });
});
