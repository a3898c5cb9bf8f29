// The table view on its own bodies: full renders reuse the rows of unchanged
// alerts, grouped redraws keep unchanged groups in place and equal a redraw
// from nothing, arrivals go on top within the row limit, and clear() leaves
// nothing behind.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ago, env, makeAlert } from '../support/page-env.mjs';

const { groupAlerts, passesFilter, sortAlerts } = await import('../../../ui/page/alert-table.js');
const { AlertTableView } = await import('../../../ui/page/table-view.js');
const { state } = await import('../../../ui/page/state.js');

// A view over a body of its own, in a table box like the page's.
function newView() {
  const container = env.document.createElement('div');
  container.className = 'table-container';
  const table = env.document.createElement('table');
  const tbody = env.document.createElement('tbody');
  table.appendChild(tbody);
  container.appendChild(table);
  env.document.body.appendChild(container);
  return new AlertTableView(tbody);
}

const rowsOf = (view) => Array.from(view.tbody.children);

test('full renders reuse the rows of unchanged alerts and rebuild the rows of changed ones', async () => {
  const view = newView();
  const held = [makeAlert({ symbol: 'A' }), makeAlert({ symbol: 'B' }), makeAlert({ symbol: 'C' })];
  view.drawAll(held, false);
  const before = rowsOf(view);
  view.drawAll(held.slice().reverse(), false);
  view.drawAll(held, false);
  assert.ok(rowsOf(view).every((row, i) => row === before[i]), 'the same row elements after two redraws');

  // An alert whose news fields were rewritten is drawn afresh, the others stay.
  held[1].has_breaking_news = true;
  held[1].news_headline = 'Fresh';
  view.drawAll(held, false);
  const rows = rowsOf(view);
  assert.equal(rows.length, 7);
  assert.equal(rows[0], before[0]);
  assert.equal(rows[1], before[1]);
  assert.ok(![rows[2], rows[3], rows[4]].some((row) => before.includes(row)));
  assert.equal(rows[4].className, 'tier-b alert-row-3');
  assert.match(rows[4].textContent, /Fresh/);
  assert.equal(rows[5], before[4]);
  assert.ok(rows.every((row) => !row.hasAttribute('data-deferred')), 'a redraw in place hides no row');

  // A colour scheme change redraws every row in the new colours.
  state.colorSchemes.volume = 'yellow-red';
  view.drawAll(held, false);
  assert.ok(!rowsOf(view).some((row) => rows.includes(row)));
  assert.ok(rowsOf(view).filter((r) => r.classList.contains('alert-row-1'))
    .every((row) => /ratio-(normal|medium-yr|high-yr)/.test(row.querySelector('.volume-ratio').className)));
  state.colorSchemes.volume = 'orange-magenta';

  // Rows of an arrival are kept by the next full render, without the flash.
  const arrival = makeAlert({ symbol: 'ARRIVED' });
  view.prependArrival(arrival);
  env.runFrames();
  const arrived = rowsOf(view).slice(0, 2);
  assert.ok(arrived.every((row) => row.classList.contains('new-row')));
  view.drawAll([arrival, ...held], false);
  const kept = rowsOf(view).slice(0, 2);
  assert.ok(kept[0] === arrived[0] && kept[1] === arrived[1], 'the arrival rows are kept');
  assert.ok(kept.every((row) => !row.classList.contains('new-row') && row.style.backgroundColor === ''));
});

test('grouped redraws keep unchanged groups in place and equal a redraw from nothing', () => {
  const held = [];
  for (let i = 0; i < 30; i++) {
    held.push(makeAlert({
      symbol: `K${i % 7}`,
      alert_type: i % 3 === 0 ? 'lod_break' : 'hod_break',
      alert_type_code: i % 3 === 0 ? 'L' : 'H',
      timestamp: ago(60000 + i * 1000),
      price: 1 + (i % 5),
      tier_display: ['A', 'B', 'C'][i % 3],
    }));
  }
  const groups = () => groupAlerts(sortAlerts(held.filter(passesFilter)));
  const view = newView();
  // The body after a redraw equals that of a fresh view drawing the same.
  const check = (label) => {
    const fresh = newView();
    fresh.drawAll(groups(), true);
    assert.equal(view.tbody.innerHTML, fresh.tbody.innerHTML, label);
  };
  const firstRows = () => rowsOf(view).filter((row) => row.classList.contains('alert-row-1') && !row.classList.contains('group-child'));
  const keyOf = (row) => row.querySelector('.type-badge').textContent + row.dataset.symbol;
  view.drawAll(groups(), true);
  check('first grouped render');

  // An arrival for one group: the other groups' rows stay the same nodes.
  const before = new Map(firstRows().map((row) => [keyOf(row), row]));
  held.unshift(makeAlert({ symbol: 'K3', alert_type: 'hod_break', timestamp: ago(0) }));
  view.drawAll(groups(), true);
  const after = firstRows();
  assert.equal(after[0].dataset.symbol, 'K3');
  assert.equal(after.filter((row) => before.get(keyOf(row)) === row).length, after.length - 1, 'only the changed group was rebuilt');
  check('after an arrival');

  const firstMultiKey = () => groups().find((g) => g.count > 1).alert;
  const steps = [
    ['expand a group', () => state.expandedGroups.add(`${firstMultiKey().symbol}:${firstMultiKey().alert_type}`)],
    ['arrival into the expanded group', () => held.unshift(makeAlert({ symbol: 'K3', alert_type: 'hod_break', timestamp: ago(0), details: 'late' }))],
    ['news fields rewritten in a held alert', () => {
      for (const a of held) if (a.symbol === 'K5') { a.has_breaking_news = true; a.news_headline = 'news'; }
    }],
    ['sort by price', () => { state.sortColumn = 'price'; }],
    ['a filter hides a tier', () => { state.filters.tier_b = false; }],
    ['colour scheme change', () => { state.colorSchemes.volume = 'yellow-red'; }],
    ['collapse', () => state.expandedGroups.clear()],
    ['filters back', () => { state.filters.tier_b = true; }],
  ];
  for (const [label, step] of steps) {
    step();
    view.drawAll(groups(), true);
    check(label);
  }
  // Everything filtered out: the empty state; then the normal view.
  view.drawAll([], true);
  assert.ok(view.tbody.querySelector('td.empty-state'));
  view.drawAll(groups(), true);
  check('after the empty state');
  view.drawAll(sortAlerts(held), false);
  assert.equal(view.tbody.querySelectorAll('.group-count').length, 0);
  state.sortColumn = 'time';
  state.colorSchemes.volume = 'orange-magenta';
});

test('arrivals go on top within the row limit; clear() shows the empty state and forgets the rows', () => {
  const view = newView();
  view.drawAll([], false);
  assert.ok(view.tbody.querySelector('td.empty-state'));
  const first = makeAlert({ symbol: 'FIRST' });
  view.prependArrival(first);
  assert.equal(view.rowCount(), 2);
  let last = null;
  for (let i = 0; i < 400; i++) {
    last = makeAlert({ symbol: `N${i}`, has_breaking_news: i % 4 === 0, news_headline: 'h' });
    view.prependArrival(last);
    assert.ok(view.rowCount() <= 600);
  }
  assert.equal(view.rowCount(), 600);
  assert.equal(view.tbody.firstElementChild.dataset.symbol, 'N399');
  const newest = view.tbody.firstElementChild;
  const newestAlert = last;
  view.clear();
  assert.equal(view.rowCount(), 1);
  assert.ok(view.tbody.querySelector('td.empty-state'));
  // Nothing drawn before clear() comes back: the rows are built afresh.
  view.drawAll([newestAlert, first], false);
  assert.equal(view.rowCount(), 4);
  assert.notEqual(view.tbody.firstElementChild, newest);
  assert.ok(!view.tbody.firstElementChild.classList.contains('new-row'));
});

// The arrivals before a frame go in together in it: the body ends as it
// would after one arrival at a time, and a full render or a clear before the
// frame leaves no arrival to be inserted twice.
test('the arrivals before a frame go in together as they would one by one', () => {
  const batch = [];
  for (let i = 0; i < 450; i++) {
    batch.push(makeAlert({ symbol: `B${i}`, has_breaking_news: i % 3 === 0, news_headline: 'h' }));
  }
  const bodyOf = (view) => rowsOf(view).map((row) => `${row.dataset.symbol}|${row.className}`);

  const oneByOne = newView();
  oneByOne.drawAll([], false);
  for (const alert of batch) {
    oneByOne.prependArrival(alert);
    env.runFrames();
  }

  const together = newView();
  together.drawAll([], false);
  for (const alert of batch) together.prependArrival(alert);
  assert.ok(together.tbody.querySelector('td.empty-state'), 'nothing goes in before the frame');
  env.runFrames();
  assert.equal(together.rowCount(), 600);
  assert.deepEqual(bodyOf(together), bodyOf(oneByOne));
  // (Ends the arrival flash and its timers.)
  oneByOne.clear();
  together.clear();

  const drawn = newView();
  drawn.drawAll([], false);
  drawn.prependArrival(batch[0]);
  drawn.prependArrival(batch[1]);
  drawn.drawAll([batch[1], batch[0]], false);
  env.runFrames();
  assert.deepEqual(rowsOf(drawn).map((row) => row.dataset.symbol), ['B1', 'B1', 'B0', 'B0', 'B0']);
  drawn.clear();

  const cleared = newView();
  cleared.drawAll([], false);
  cleared.prependArrival(batch[0]);
  cleared.clear();
  env.runFrames();
  assert.equal(cleared.rowCount(), 1);
  assert.ok(cleared.tbody.querySelector('td.empty-state'));
});

// A full render of many new alerts builds the rows below the first screen
// over the next frames. Whatever comes before they are all built, the body
// ends as it would had the render built them all at once.
test('what comes while a full render still builds its rows ends as after a render built at once', () => {
  const held = [];
  for (let i = 0; i < 230; i++) {
    held.push(makeAlert({ symbol: `H${i}`, has_breaking_news: i % 4 === 0, news_headline: 'h' }));
  }
  // Which alert's which row, in body order (the arrival flash aside).
  const bodyOf = (view) => rowsOf(view).map((row) => `${row.dataset.symbol}|${/alert-row-\d/.exec(row.className)}`);
  const settle = (view) => {
    for (let i = 0; i < 50 && env.pendingFrames() > 0; i++) env.runFrames();
    assert.equal(view.tbody.querySelectorAll('[data-deferred]').length, 0);
    assert.equal(view.tbody.style.paddingBottom, '');
  };
  // The same steps on a view scrolled away from the top, which builds every
  // row of a render at once.
  const atOnce = (steps) => {
    const view = newView();
    view.scrolled = true;
    steps(view);
    settle(view);
    const body = bodyOf(view);
    view.clear();
    return body;
  };
  const arrival = makeAlert({ symbol: 'ARRIVED' });
  // Arrivals of two rows, one of them with a headline row of its own too,
  // that push the body's last rows past its 600.
  const arrivals = (count, headlines) => Array.from({ length: count },
    (_, i) => makeAlert({ symbol: `A${i}`, has_breaking_news: i < headlines, news_headline: 'h' }));
  const endingOnAnAlert = arrivals(79, 1);
  const endingInsideAnAlert = arrivals(80, 0);
  const filling = arrivals(320, 0);
  const arrive = (view, list) => {
    view.drawAll(held, false);
    for (const alert of list) view.prependArrival(alert);
  };
  const cases = [
    { name: 'nothing', steps: (view) => view.drawAll(held, false) },
    { name: 'an arrival', steps: (view) => { view.drawAll(held, false); view.prependArrival(arrival); } },
    { name: 'arrivals past the row limit, the limit at the end of an alert', steps: (view) => arrive(view, endingOnAnAlert) },
    { name: 'arrivals past the row limit, the limit inside an alert', steps: (view) => arrive(view, endingInsideAnAlert) },
    { name: 'arrivals that fill the body', steps: (view) => arrive(view, filling) },
    { name: 'a full render in another order', steps: (view) => { view.drawAll(held, false); view.drawAll(held.slice().reverse(), false); } },
    { name: 'a grouped render', steps: (view) => { view.drawAll(held, false); view.drawAll(groupAlerts(held), true); } },
    { name: 'a render of fewer alerts', steps: (view) => { view.drawAll(held, false); view.drawAll(held.slice(0, 3), false); } },
    { name: 'a clear', steps: (view) => { view.drawAll(held, false); view.clear(); } },
  ];
  for (const c of cases) {
    const view = newView();
    c.steps(view);
    if (c.name === 'nothing') {
      assert.ok(rowsOf(view).length < 400, 'the rows below the first screen wait for the next frames');
    }
    settle(view);
    assert.deepEqual(bodyOf(view), atOnce(c.steps), c.name);
    view.clear();
  }
  // The count of rows counts every row of the render.
  const counted = newView();
  counted.drawAll(held, false);
  assert.equal(counted.rowCount(), 200 * 2 + 50);
  settle(counted);
  assert.equal(counted.rowCount(), 450);
  counted.clear();
});

// A table box with layout enough for the scroll position: rows of fractional
// heights by their class, the box 600 px high, its scroll position clamped to
// the rows' height and a scroll event for each change (as the engine sends
// one after the scroll, at the next frame: flushScroll()).
function laidOutView() {
  const HEIGHTS = { 'alert-row-1': 44.5, 'alert-row-2': 39.25, 'alert-row-3': 37.75 };
  const heightOf = (row) => HEIGHTS[Object.keys(HEIGHTS).find((c) => row.classList.contains(c))] || 44.5;
  const view = newView();
  const box = view.container;
  let scroll = 0;
  let notified = 0;
  const contentHeight = () => rowsOf(view).reduce((sum, row) => sum + heightOf(row), 0);
  Object.defineProperty(box, 'scrollTop', {
    get: () => scroll,
    set: (value) => { scroll = Math.max(0, Math.min(Math.round(value), Math.max(0, contentHeight() - 600))); },
  });
  const topOf = (row) => {
    let top = 0;
    for (let each = view.tbody.firstElementChild; each !== row; each = each.nextElementSibling) top += heightOf(each);
    return top;
  };
  const rowRect = env.window.HTMLTableRowElement.prototype.getBoundingClientRect;
  env.window.HTMLTableRowElement.prototype.getBoundingClientRect = function rect() {
    if (this.parentNode !== view.tbody) return rowRect.call(this);
    const top = topOf(this) - scroll;
    return { top, bottom: top + heightOf(this), height: heightOf(this), left: 0, right: 0, width: 0, x: 0, y: top };
  };
  view.watchScroll();
  return {
    view,
    box,
    topOf,
    // The row that the box's top line crosses, and where it starts on screen.
    rowInView() {
      const row = rowsOf(view).find((each) => topOf(each) + heightOf(each) > scroll);
      return { row, onScreen: topOf(row) - scroll };
    },
    flushScroll() {
      if (scroll === notified) return;
      notified = scroll;
      box.dispatchEvent(new env.window.Event('scroll'));
    },
    userScroll(to) {
      box.scrollTop = to;
      this.flushScroll();
    },
    done() {
      env.window.HTMLTableRowElement.prototype.getBoundingClientRect = rowRect;
      view.clear();
    },
  };
}

test('arrivals keep the rows in view where they are while the table is scrolled down, and show on top at the top', async (t) => {
  let serial = 0;
  const alertOf = (headline) => makeAlert({ symbol: `R${serial++}`, has_breaking_news: headline, news_headline: 'h' });
  // Each frame's arrivals: one, a few, and some with a headline row.
  const frames = [[false], [true], [false, false, true], [false], [true, true], [false, false, false, false, false]];
  const arriveInFrames = (layout, count) => {
    for (let i = 0; i < count; i++) {
      for (const headline of frames[i % frames.length]) layout.view.prependArrival(alertOf(headline));
      env.runFrames();
      layout.flushScroll();
    }
  };
  const held = Array.from({ length: 150 }, () => alertOf(serial % 4 === 0));

  await t.test('at the top, the newest arrival is the first row and the box stays at the top', () => {
    const layout = laidOutView();
    try {
      layout.view.drawAll(held, false);
      arriveInFrames(layout, 12);
      assert.equal(layout.box.scrollTop, 0);
      assert.equal(rowsOf(layout.view)[0].dataset.symbol, `R${serial - 1}`);
    } finally {
      layout.done();
    }
  });

  for (const down of [1500, 1, 3333]) {
    await t.test(`scrolled ${down} px down, the row in view stays put over many arrivals`, () => {
      const layout = laidOutView();
      try {
        layout.view.drawAll(held, false);
        layout.userScroll(down);
        const before = layout.rowInView();
        arriveInFrames(layout, 60);
        const after = layout.rowInView();
        assert.equal(after.row, before.row, 'the same row is at the top of the view');
        // Whole pixels of scrolling for rows of fractional heights: within one
        // pixel, however many arrivals.
        assert.ok(Math.abs(after.onScreen - before.onScreen) < 1, `${before.onScreen} then ${after.onScreen}`);
        assert.ok(layout.box.scrollTop > down, 'the scroll position followed the rows put in above');
        // New rows still go on top.
        assert.equal(rowsOf(layout.view)[0].dataset.symbol, `R${serial - 1}`);
      } finally {
        layout.done();
      }
    });
  }

  await t.test('the user scrolls between arrivals, then back to the top', () => {
    const layout = laidOutView();
    try {
      layout.view.drawAll(held, false);
      layout.userScroll(2000);
      arriveInFrames(layout, 5);
      layout.userScroll(800);
      const before = layout.rowInView();
      arriveInFrames(layout, 7);
      const after = layout.rowInView();
      assert.equal(after.row, before.row);
      assert.ok(Math.abs(after.onScreen - before.onScreen) < 1);
      layout.userScroll(0);
      arriveInFrames(layout, 3);
      assert.equal(layout.box.scrollTop, 0);
      assert.equal(rowsOf(layout.view)[0].dataset.symbol, `R${serial - 1}`);
    } finally {
      layout.done();
    }
  });
});
