// The alert table: arrival at the top, the row and alert limits, pause and
// resume, filters, sorting, grouping, the float banner and the row clicks.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, makeAlert, settle } = require('./harness');

const MINUTE = 60000;
const DAY = 86400000;

function ago(ms) {
  return new Date(Date.now() - ms).toISOString();
}

// Alerts of one time, so that the default sort keeps the list order.
function manyAlerts(n, make = (i) => ({ symbol: `S${String(i).padStart(4, '0')}` })) {
  const list = [];
  const timestamp = ago(1000);
  for (let i = 0; i < n; i++) list.push(makeAlert(Object.assign({ timestamp }, make(i))));
  return list;
}

// Lowest heights of the rows (px): first, second and headline rows.
const ROW1 = 44;
const ROW2 = 39;
const ROW3 = 37;
const rowHeightOf = (row) => (row.classList.contains('alert-row-1') ? ROW1 : row.classList.contains('alert-row-2') ? ROW2 : ROW3);
// Every frame the page asks for, until it asks for none.
const runAllFrames = (page) => {
  for (let i = 0; i < 50 && page.pendingFrames() > 0; i++) page.runFrames();
};
// The most rows one screen of the page can show.
const screenRows = (page) => Math.ceil(page.window.innerHeight / Math.min(ROW1, ROW2, ROW3)) + 1;
// The flash's fade takes its next step at most this often (ms).
const FLASH_STEP_MS = 125;

// One alert event, then the frame that shows its rows.
async function arrive(page, alert) {
  await page.host.emit('new-alert', alert);
  page.runFrames();
}

test('arrivals go to the top of the table whatever the sort order', async () => {
  const page = await openPage({ answers: { get_alerts: [makeAlert({ symbol: 'CHEAP', price: 1 }), makeAlert({ symbol: 'DEAR', price: 50 })] } });
  try {
    const price = page.document.querySelector('th[data-sort="price"]');
    price.click();
    price.click();
    assert.ok(price.classList.contains('sorted') && !price.classList.contains('desc'));
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['CHEAP', 'DEAR']);
    await arrive(page, makeAlert({ symbol: 'MID', price: 10 }));
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['MID', 'CHEAP', 'DEAR']);
    const newRows = page.rows().filter((r) => r.classList.contains('new-row'));
    assert.deepEqual(newRows.map((r) => r.className), ['tier-b alert-row-1 new-row', 'tier-b alert-row-2 new-row']);
    // The next full render puts it in its place.
    page.document.querySelector('th[data-sort="tier"]').click();
    page.document.querySelector('th[data-sort="price"]').click();
    page.document.querySelector('th[data-sort="price"]').click();
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['CHEAP', 'MID', 'DEAR']);
    assert.equal(page.rows().some((r) => r.classList.contains('new-row')), false);
  } finally {
    page.close();
  }
});

test('the arrival flash fades in steps and is removed after one second', async () => {
  const page = await openPage();
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  try {
    await arrive(page, makeAlert());
    const rows = page.rows();
    // The first ground comes from the style sheet, for the class.
    assert.deepEqual(rows.map((row) => row.classList.contains('new-row')), [true, true]);
    assert.deepEqual(rows.map((row) => row.style.backgroundColor), ['', '']);
    // Half a second on the page clock: the next step has a fainter ground.
    page.clock.now += 500;
    await wait(FLASH_STEP_MS + 50);
    const half = rows[0].style.backgroundColor;
    assert.match(half, /^rgba\(59, 130, 246, 0\.0\d+\)$/);
    assert.equal(rows[1].style.backgroundColor, half);
    // The second is over: mark and ground go, the row shows its tier ground.
    page.clock.now += 500;
    await wait(FLASH_STEP_MS + 50);
    assert.equal(page.document.querySelectorAll('#alert-tbody .new-row').length, 0);
    assert.deepEqual(rows.map((row) => row.style.backgroundColor), ['', '']);
  } finally {
    page.close();
  }
});

test('only the newest rows that fit in the table box flash while the table is at the top', async (t) => {
  const flashing = (page) => page.rows().filter((row) => row.classList.contains('new-row'));
  // Two-row alerts are at least ROW1 + ROW2 px tall: the alerts that start
  // above the given height and one alert of all three rows below it, with
  // both of their rows.
  const startingAbove = (page, height) => page.rows().slice(0, 2 * Math.ceil((height + ROW1 + ROW2 + ROW3) / (ROW1 + ROW2)));
  await t.test('before the box is measured, rows pushed below the window lose the mark', async () => {
    const page = await openPage();
    try {
      for (let i = 0; i < 40; i++) await arrive(page, makeAlert({ symbol: `F${i}` }));
      assert.equal(page.rows().length, 80);
      assert.deepEqual(flashing(page), startingAbove(page, page.window.innerHeight));
      page.clock.now += 1000;
      await new Promise((resolve) => setTimeout(resolve, FLASH_STEP_MS + 50));
      assert.equal(flashing(page).length, 0);
    } finally {
      page.close();
    }
  });
  await t.test('rows pushed below the measured box lose the mark; a mark lost stays lost', async () => {
    let observer = null;
    const page = await openPage({
      windowSetup(window) {
        window.ResizeObserver = class {
          constructor(callback) { this.callback = callback; }
          observe(target) { observer = { callback: this.callback, target }; }
        };
      },
    });
    try {
      assert.ok(observer.target.classList.contains('table-container'));
      const resize = (height) => observer.callback([{ target: observer.target, contentRect: { height } }]);
      resize(300);
      for (let i = 0; i < 40; i++) await arrive(page, makeAlert({ symbol: `F${i}` }));
      assert.deepEqual(flashing(page), startingAbove(page, 300));
      // A taller box: the next arrival flashes and keeps those below it
      // flashing; it brings back no mark taken off.
      const before = flashing(page).length;
      resize(600);
      await arrive(page, makeAlert({ symbol: 'TALL' }));
      assert.deepEqual(flashing(page), page.rows().slice(0, 2 + before));
    } finally {
      page.close();
    }
  });
  await t.test('scrolled, every arrival keeps its mark for the second', async () => {
    const page = await openPage();
    try {
      const container = page.document.querySelector('.table-container');
      Object.defineProperty(container, 'scrollTop', { configurable: true, get: () => 300 });
      container.dispatchEvent(new page.window.Event('scroll'));
      for (let i = 0; i < 40; i++) await arrive(page, makeAlert({ symbol: `F${i}` }));
      assert.equal(flashing(page).length, 80);
    } finally {
      page.close();
    }
  });
});

test('the first arrival replaces the empty-state row', async () => {
  const page = await openPage();
  try {
    const emptyCell = page.document.querySelector('#alert-tbody td.empty-state');
    assert.ok(emptyCell);
    assert.equal(emptyCell.colSpan, 8);
    assert.equal(emptyCell.querySelector('h3').textContent, 'No alerts yet');
    assert.equal(emptyCell.querySelector('p').textContent, 'Waiting for alerts...');
    await arrive(page, makeAlert());
    assert.equal(page.rows().length, 2);
    assert.equal(page.document.querySelector('#alert-tbody td.empty-state'), null);
  } finally {
    page.close();
  }
});

test('row and alert limits', async (t) => {
  await t.test('a full render draws the first 200 alerts of 250', async () => {
    const page = await openPage({ answers: { get_alerts: manyAlerts(250) } });
    try {
      // The rows below the first screen are drawn over the next frames.
      runAllFrames(page);
      assert.equal(page.firstRows().length, 200);
      assert.equal(page.rows().length, 400);
      assert.equal(page.firstRows()[0].dataset.symbol, 'S0000');
      assert.equal(page.firstRows()[199].dataset.symbol, 'S0199');
    } finally {
      page.close();
    }
  });
  await t.test('quick insertions keep the body at 600 rows', async () => {
    const page = await openPage();
    try {
      const tbody = page.document.getElementById('alert-tbody');
      for (let i = 0; i < 350; i++) {
        // Every fifth alert carries a headline row.
        const news = i % 5 === 0 ? { has_breaking_news: true, news_headline: 'h' } : {};
        await arrive(page, makeAlert(Object.assign({ symbol: `N${i}` }, news)));
        assert.ok(tbody.childElementCount <= 600);
      }
      assert.equal(page.rows().length, 600);
      const shown = page.firstRows().length;
      assert.ok(shown >= 200 && shown <= 300, `${shown} alerts shown`);
      assert.equal(page.firstRows()[0].dataset.symbol, 'N349');
      page.runFrames();
      assert.equal(page.document.getElementById('stat-total-count').textContent, '350');
    } finally {
      page.close();
    }
  });
  const capCases = [
    { name: 'max_alerts 100 drops the oldest', settings: { max_alerts: 100 }, held: 100, cap: 100 },
    { name: 'max_alerts 0 means 1000', settings: { max_alerts: 0 }, held: 1000, cap: 1000 },
    { name: 'no settings means 1000', settings: null, held: 1000, cap: 1000 },
  ];
  for (const c of capCases) {
    await t.test(c.name, async () => {
      const answers = { get_alerts: manyAlerts(c.held) };
      if (c.settings) answers.get_settings = c.settings;
      const page = await openPage({ answers });
      try {
        await arrive(page, makeAlert({ symbol: 'NEWEST' }));
        page.runFrames();
        assert.equal(page.document.getElementById('stat-total-count').textContent, String(c.cap));
        // Sorted by symbol, largest first: the oldest held alert is gone, the
        // one before it leads; smallest first, the newest leads.
        const header = page.document.querySelector('th[data-sort="symbol"]');
        header.click();
        assert.equal(page.firstRows()[0].dataset.symbol, `S${String(c.held - 2).padStart(4, '0')}`);
        header.click();
        assert.equal(page.firstRows()[0].dataset.symbol, 'NEWEST');
      } finally {
        page.close();
      }
    });
  }
});

// A full render draws the rows of its first screen at once and those below
// it over the next frames, top first, while a bottom padding on the body
// stands for the rows not drawn yet, so the table keeps its full height.
// (Rows not drawn are either not in the body yet or in it as data-deferred.)
test('a full render draws the rows below the first screen over the next frames', async (t) => {
  const drawn = (page) => page.rows().filter((row) => !row.hasAttribute('data-deferred'));
  const deferred = (page) => page.rows().filter((row) => row.hasAttribute('data-deferred'));
  const heightOf = (rows) => rows.reduce((sum, row) => sum + rowHeightOf(row), 0);
  const padding = (page) => {
    const text = page.document.getElementById('alert-tbody').style.paddingBottom;
    return text === '' ? 0 : Number(text.replace(/px$/, ''));
  };
  // 200 two-row alerts shown.
  const FULL_HEIGHT = 200 * (ROW1 + ROW2);
  const assertFullHeight = (page) => assert.equal(heightOf(drawn(page)) + padding(page), FULL_HEIGHT);
  // Every row drawn: all in the body (400, or more after arrivals), none
  // deferred and no padding.
  const assertAllDrawn = (page, count = 400) => {
    assert.equal(page.rows().length, count);
    assert.equal(deferred(page).length, 0);
    assert.equal(page.document.getElementById('alert-tbody').style.paddingBottom, '');
  };

  await t.test('the first screen at once, the rest in chunks, then no padding', async () => {
    const page = await openPage({ answers: { get_alerts: manyAlerts(250) } });
    try {
      const first = screenRows(page);
      const atOnce = drawn(page);
      assert.ok(atOnce.length >= first && atOnce.length < 400, `${atOnce.length} rows drawn at once`);
      assert.deepEqual(page.rows().slice(0, atOnce.length), atOnce, 'the drawn rows are the top ones');
      assert.deepEqual(atOnce.filter((row) => row.classList.contains('alert-row-1')).map((row) => row.dataset.symbol),
        Array.from({ length: atOnce.length / 2 }, (_, i) => `S${String(i).padStart(4, '0')}`));
      assertFullHeight(page);
      page.runFrames();
      const next = drawn(page);
      assert.ok(next.length > atOnce.length && next.length < 400, `${next.length} rows drawn after a frame`);
      assert.deepEqual(next.slice(0, atOnce.length), atOnce);
      assertFullHeight(page);
      runAllFrames(page);
      assertAllDrawn(page);
      assert.deepEqual(page.rows().slice(0, next.length), next, 'drawn rows stay where they are');
      assert.equal(page.firstRows()[199].dataset.symbol, 'S0199');
      assert.equal(page.pendingFrames(), 0);
    } finally {
      page.close();
    }
  });

  await t.test('a redraw before the rows are shown leaves no row of its first screen hidden', async () => {
    const page = await openPage({ answers: { get_alerts: manyAlerts(250) } });
    try {
      // Reversing the order brings the hidden rows of the last render to the top.
      const header = page.document.querySelector('th[data-sort="time"]');
      header.click();
      header.click();
      const rows = page.rows();
      assert.ok(rows.length >= screenRows(page));
      assert.ok(rows.slice(0, screenRows(page)).every((row) => !row.hasAttribute('data-deferred')));
      assertFullHeight(page);
      // An arrival on top, then every frame: all rows drawn.
      await arrive(page, makeAlert({ symbol: 'NEWEST' }));
      runAllFrames(page);
      assert.equal(page.firstRows()[0].dataset.symbol, 'NEWEST');
      assertAllDrawn(page, 402);
    } finally {
      page.close();
    }
  });

  await t.test('a scrolled table shows every row at once', async () => {
    const page = await openPage({ answers: { get_alerts: manyAlerts(250) } });
    try {
      const container = page.document.querySelector('.table-container');
      let scrollTop = 120;
      Object.defineProperty(container, 'scrollTop', { configurable: true, get: () => scrollTop });
      // Scrolling while rows are still not drawn draws them all.
      assert.ok(drawn(page).length < 400);
      container.dispatchEvent(new page.window.Event('scroll'));
      assertAllDrawn(page);
      // A full render while scrolled hides nothing.
      page.document.querySelector('th[data-sort="price"]').click();
      assert.equal(deferred(page).length, 0);
      // Back at the top, a full render that puts the rows in another order
      // draws its first screen at once and the rest over the next frames.
      scrollTop = 0;
      container.dispatchEvent(new page.window.Event('scroll'));
      page.document.querySelector('th[data-sort="symbol"]').click();
      assert.equal(page.firstRows()[0].dataset.symbol, 'S0249');
      assert.ok(page.rows().slice(0, screenRows(page)).every((row) => !row.hasAttribute('data-deferred')));
      assert.ok(drawn(page).length < 400);
      assertFullHeight(page);
      runAllFrames(page);
      assertAllDrawn(page);
      // A full render that changes nothing leaves every row drawn where it is.
      const before = page.rows();
      page.document.querySelector('.time-btn[data-range="0"]').click();
      assert.ok(page.rows().every((row, i) => row === before[i]));
      assertAllDrawn(page);
    } finally {
      page.close();
    }
  });
});

// A batch of arrivals that fills the body draws its rows below the first
// screen over the next frames too; the padding always stands for exactly the
// hidden rows in the body, also when a later batch pushes hidden rows out.
test('a batch of arrivals draws its rows below the first screen over the next frames', async (t) => {
  const hidden = (page) => page.rows().filter((row) => row.hasAttribute('data-deferred'));
  const padding = (page) => page.document.getElementById('alert-tbody').style.paddingBottom;
  const assertPaddingFitsHidden = (page) => {
    const height = hidden(page).reduce((sum, row) => sum + rowHeightOf(row), 0);
    assert.equal(padding(page), height > 0 ? `${height}px` : '');
  };
  // One batch of events, then the frame that shows its rows.
  const deliverShown = async (page, events) => {
    await page.deliver(events);
    page.runFrames();
  };
  const batch = (n, prefix) => manyAlerts(n, (i) => ({ symbol: `${prefix}${i}` })).map((a) => ['new-alert', JSON.stringify(a)]);

  await t.test('the first screen at once, the rest in chunks, trimmed rows taking their padding along', async () => {
    const page = await openPage({ shellHost: true, answers: { get_settings: { max_alerts: 5000 } } });
    try {
      await settle();
      await deliverShown(page, batch(400, 'A'));
      const rows = page.rows();
      assert.equal(rows.length, 600);
      assert.equal(page.firstRows()[0].dataset.symbol, 'A399');
      const first = screenRows(page);
      assert.ok(rows.slice(0, first).every((row) => !row.hasAttribute('data-deferred')));
      assert.ok(rows.slice(first).every((row) => row.hasAttribute('data-deferred')));
      assertPaddingFitsHidden(page);
      // One chunk shown, then a second batch before the rest: it pushes the
      // first batch's rows out of the body, hidden ones with their padding.
      page.runFrames();
      assert.ok(hidden(page).length < 600 - first);
      assertPaddingFitsHidden(page);
      await deliverShown(page, batch(150, 'B'));
      assert.equal(page.rows().length, 600);
      assert.equal(page.firstRows()[0].dataset.symbol, 'B149');
      assert.ok(page.rows().slice(0, first).every((row) => !row.hasAttribute('data-deferred')));
      assertPaddingFitsHidden(page);
      runAllFrames(page);
      assert.equal(hidden(page).length, 0);
      assert.equal(padding(page), '');
      // A full render after it takes rows back from its cache all shown.
      page.document.querySelector('th[data-sort="symbol"]').click();
      runAllFrames(page);
      assert.equal(hidden(page).length, 0);
    } finally {
      page.close();
    }
  });

  await t.test('a few arrivals hide nothing, and a scrolled table none of a large batch', async () => {
    const page = await openPage({ shellHost: true, answers: { get_settings: { max_alerts: 5000 } } });
    try {
      await settle();
      await deliverShown(page, batch(3, 'F'));
      assert.equal(page.rows().length, 6);
      assert.equal(hidden(page).length, 0);
      const container = page.document.querySelector('.table-container');
      Object.defineProperty(container, 'scrollTop', { configurable: true, get: () => 300 });
      container.dispatchEvent(new page.window.Event('scroll'));
      await deliverShown(page, batch(400, 'S'));
      assert.equal(page.rows().length, 600);
      assert.equal(hidden(page).length, 0);
      assert.equal(padding(page), '');
    } finally {
      page.close();
    }
  });
});

test('pause buffers arrivals and resume puts them in front with one redraw', async () => {
  const page = await openPage({ answers: { get_alerts: [makeAlert({ symbol: 'OLD' })], get_settings: { max_alerts: 3 } } });
  try {
    const button = page.document.getElementById('pause-btn');
    button.click();
    assert.equal(button.textContent, 'Resume (0)');
    assert.ok(button.classList.contains('paused'));
    for (const symbol of ['P1', 'P2', 'P3']) await arrive(page, makeAlert({ symbol }));
    assert.equal(button.textContent, 'Resume (3)');
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['OLD']);
    assert.equal(page.pendingFrames(), 0);
    assert.equal(page.document.getElementById('stat-total-count').textContent, '1');
    // Buffered arrivals count as events for the diagnostics.
    page.clock.now += 10000;
    page.fireIntervals(10000);
    assert.equal(page.logged('log', '[DIAG] 3 events in 10.0s').length, 1);

    button.click();
    assert.equal(button.textContent, 'Pause');
    assert.equal(button.classList.contains('paused'), false);
    // Newest first, cut to the cap of 3.
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['P3', 'P2', 'P1']);
    assert.equal(page.document.getElementById('stat-total-count').textContent, '3');
    // The buffer is empty again.
    button.click();
    assert.equal(button.textContent, 'Resume (0)');
  } finally {
    page.close();
  }
});

// A resume keeps no more than the alert cap, so the buffer keeps no more:
// the newest arrivals, the count on the button stops at the cap.
test('the pause buffer keeps at most the alert cap of the newest arrivals', async (t) => {
  const cases = [
    { name: 'max_alerts 3', settings: { max_alerts: 3 }, arrivals: 5, cap: 3 },
    { name: 'no settings: 1000', settings: null, arrivals: 1005, cap: 1000 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const answers = {};
      if (c.settings) answers.get_settings = c.settings;
      const page = await openPage({ answers });
      try {
        const button = page.document.getElementById('pause-btn');
        button.click();
        const timestamp = ago(1000);
        for (let i = 0; i < c.arrivals; i++) {
          await arrive(page, makeAlert({ symbol: `P${String(i).padStart(4, '0')}`, timestamp }));
          assert.equal(button.textContent, `Resume (${Math.min(i + 1, c.cap)})`);
        }
        button.click();
        page.runFrames();
        assert.equal(page.document.getElementById('stat-total-count').textContent, String(c.cap));
        const symbols = page.firstRows().map((r) => r.dataset.symbol);
        assert.equal(symbols[0], `P${String(c.arrivals - 1).padStart(4, '0')}`);
        // The oldest kept is the cap-th newest.
        page.document.querySelector('th[data-sort="symbol"]').click();
        page.document.querySelector('th[data-sort="symbol"]').click();
        assert.equal(page.firstRows()[0].dataset.symbol, `P${String(c.arrivals - c.cap).padStart(4, '0')}`);
      } finally {
        page.close();
      }
    });
  }
});

test('filter controls re-render the table', async (t) => {
  // AAA and BBB share one time, so that the default sort keeps the list order.
  const recent = ago(1000);
  const held = [
    makeAlert({ symbol: 'AAA', tier_display: 'A', alert_type: 'squeeze', alert_type_code: 'S', timestamp: recent }),
    makeAlert({ symbol: 'BBB', tier_display: 'B', float_shares: 30000000, timestamp: recent }),
    makeAlert({ symbol: 'CCC', tier_display: 'C', timestamp: ago(20 * MINUTE) }),
  ];
  const page = await openPage({ answers: { get_alerts: held } });
  const shown = () => page.firstRows().map((r) => r.dataset.symbol);
  try {
    await t.test('tier box', () => {
      page.document.getElementById('filter-tier-a').click();
      assert.deepEqual(shown(), ['BBB', 'CCC']);
      page.document.getElementById('filter-tier-a').click();
    });
    await t.test('kind box', () => {
      page.document.getElementById('filter-squeeze').click();
      assert.deepEqual(shown(), ['BBB', 'CCC']);
      page.document.getElementById('filter-squeeze').click();
    });
    await t.test('HOD box logs its diagnostic line', () => {
      page.document.getElementById('filter-hod').click();
      assert.deepEqual(shown(), ['AAA']);
      assert.equal(page.logged('log', '[DIAG] filterHodCheckbox change fired').length, 1);
      page.document.getElementById('filter-hod').click();
    });
    await t.test('time range buttons', () => {
      page.document.querySelector('.time-btn[data-range="15"]').click();
      assert.deepEqual(shown(), ['AAA', 'BBB']);
      assert.deepEqual(Array.from(page.document.querySelectorAll('.time-btn.active')).map((b) => b.textContent), ['15m']);
      page.document.querySelector('.time-btn[data-range="0"]').click();
      assert.deepEqual(shown(), ['AAA', 'BBB', 'CCC']);
    });
    await t.test('all filtered out shows the empty state', () => {
      page.document.getElementById('filters-clear-btn').click();
      assert.equal(page.firstRows().length, 0);
      assert.ok(page.document.querySelector('#alert-tbody td.empty-state'));
      page.document.getElementById('filters-all-btn').click();
      assert.deepEqual(shown(), ['AAA', 'BBB', 'CCC']);
    });
  } finally {
    page.close();
  }
});

test('sorting by each column in both directions', async (t) => {
  const held = [
    makeAlert({ symbol: 'bbb', alert_type: 'squeeze', price: 3, volume_ratio: 1, float_shares: null, reverse_split_date: '2026-01-05T00:00:00Z', tier_display: 'C', timestamp: ago(3 * MINUTE) }),
    makeAlert({ symbol: 'AAA', alert_type: 'hod_break', price: 10, volume_ratio: 7, float_shares: 5000000, reverse_split_date: null, tier_display: 'A', timestamp: ago(1 * MINUTE) }),
    makeAlert({ symbol: 'Ccc', alert_type: 'lod_break', price: 2.5, volume_ratio: 3, float_shares: 90000000, reverse_split_date: '2026-06-01T00:00:00Z', tier_display: 'X', timestamp: ago(2 * MINUTE) }),
    makeAlert({ symbol: 'ddd', alert_type: 'bottom_reversal', price: 7, volume_ratio: 0.5, float_shares: 20000000, reverse_split_date: '2025-01-01T00:00:00Z', tier_display: 'b', timestamp: ago(4 * MINUTE) }),
  ];
  // Expected order for "desc"; "asc" is the reverse (no equal keys here).
  const cases = [
    { column: 'time', desc: ['AAA', 'Ccc', 'bbb', 'ddd'] },
    { column: 'type', desc: ['bbb', 'Ccc', 'AAA', 'ddd'] },
    { column: 'symbol', desc: ['ddd', 'Ccc', 'bbb', 'AAA'] },
    { column: 'price', desc: ['AAA', 'ddd', 'bbb', 'Ccc'] },
    { column: 'volume', desc: ['AAA', 'Ccc', 'bbb', 'ddd'] },
    { column: 'float', desc: ['Ccc', 'ddd', 'AAA', 'bbb'] },
    { column: 'split', desc: ['Ccc', 'bbb', 'ddd', 'AAA'] },
    { column: 'tier', desc: ['AAA', 'ddd', 'bbb', 'Ccc'] },
  ];
  const page = await openPage({ answers: { get_alerts: held } });
  try {
    for (const c of cases) {
      await t.test(c.column, () => {
        const header = page.document.querySelector(`th[data-sort="${c.column}"]`);
        if (!header.classList.contains('sorted')) header.click();
        else if (!header.classList.contains('desc')) header.click();
        assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), c.desc);
        assert.ok(header.classList.contains('sorted') && header.classList.contains('desc'));
        assert.equal(page.document.querySelectorAll('th.sorted').length, 1);
        header.click();
        assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), [...c.desc].reverse());
        assert.ok(header.classList.contains('sorted') && !header.classList.contains('desc'));
      });
    }
  } finally {
    page.close();
  }
});

test('sorting is stable for equal keys in both directions', async () => {
  const held = ['P', 'Q', 'R', 'S'].map((symbol) => makeAlert({ symbol, tier_display: 'A', price: symbol < 'R' ? 1 : 2 }));
  const page = await openPage({ answers: { get_alerts: held } });
  try {
    page.document.querySelector('th[data-sort="tier"]').click();
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['P', 'Q', 'R', 'S']);
    page.document.querySelector('th[data-sort="tier"]').click();
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['P', 'Q', 'R', 'S']);
    page.document.querySelector('th[data-sort="price"]').click();
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['R', 'S', 'P', 'Q']);
  } finally {
    page.close();
  }
});

test('grouping by symbol and kind, with expand and collapse', async () => {
  const held = [
    makeAlert({ symbol: 'GRP', alert_type: 'hod_break', timestamp: ago(1000), details: 'h1' }),
    makeAlert({ symbol: 'GRP', alert_type: 'lod_break', alert_type_code: 'L', timestamp: ago(2000), details: 'l1' }),
    makeAlert({ symbol: 'GRP', alert_type: 'hod_break', timestamp: ago(3000), details: 'h2' }),
    makeAlert({ symbol: 'GRP', alert_type: 'hod_break', timestamp: ago(4000), details: 'h3' }),
  ];
  const page = await openPage({ answers: { get_alerts: held, open_tradingview: null } });
  try {
    const doc = page.document;
    let documentClicks = 0;
    doc.addEventListener('click', () => { documentClicks += 1; });
    doc.getElementById('group-alerts').click();
    documentClicks = 0;
    const firsts = page.firstRows();
    assert.equal(firsts.length, 2);
    const [hod, lod] = firsts;
    const icon = hod.querySelector('.group-expand-icon');
    assert.equal(icon.textContent, '▸');
    assert.equal(icon.dataset.groupKey, 'GRP:hod_break');
    assert.equal(hod.querySelector('.group-count').textContent, '3');
    assert.ok(hod.classList.contains('grouped'));
    assert.ok(hod.nextElementSibling.classList.contains('grouped'));
    // The Type cell begins with the icon, then the pill, then the badge.
    assert.deepEqual(Array.from(hod.children[1].children).map((e) => e.className),
      ['group-expand-icon', 'group-count', 'type-badge type-hod']);
    assert.equal(lod.querySelector('.group-expand-icon'), null);
    assert.equal(lod.querySelector('.group-count'), null);
    assert.equal(lod.classList.contains('grouped'), false);

    icon.click();
    assert.equal(documentClicks, 0, 'the expand click goes no further');
    assert.equal(page.host.invoked('open_tradingview').length, 0);
    const expandedIcon = doc.querySelector('.group-expand-icon');
    assert.equal(expandedIcon.textContent, '▾');
    assert.ok(expandedIcon.classList.contains('expanded'));
    const children = Array.from(doc.querySelectorAll('#alert-tbody tr.group-child'));
    assert.equal(children.length, 2);
    assert.deepEqual(children.map((r) => r.querySelector('td.details').textContent), ['h2', 'h3']);
    // One line of the details shows; the whole text is the tooltip.
    assert.deepEqual(children.map((r) => r.querySelector('td.details').title), ['h2', 'h3']);
    assert.equal(children[0].className, 'tier-b alert-row-1 group-child');
    assert.equal(children[0].dataset.groupKey, 'GRP:hod_break');
    assert.equal(children[0].children.length, 8);
    // The children follow their group's rows, before the next group.
    const order = page.rows().map((r) => r.classList.contains('group-child') ? 'child' : r.className.split(' ')[1]);
    assert.deepEqual(order, ['alert-row-1', 'alert-row-2', 'child', 'child', 'alert-row-1', 'alert-row-2']);

    doc.querySelector('.group-expand-icon').click();
    assert.equal(doc.querySelectorAll('#alert-tbody tr.group-child').length, 0);
    assert.equal(doc.querySelector('.group-expand-icon').textContent, '▸');

    doc.getElementById('group-alerts').click();
    assert.equal(page.firstRows().length, 4);
  } finally {
    page.close();
  }
});

test('at most 200 groups are drawn', async () => {
  const page = await openPage({ answers: { get_alerts: manyAlerts(450, (i) => ({ symbol: `G${i % 220}` })) } });
  try {
    page.document.getElementById('group-alerts').click();
    assert.equal(page.firstRows().length, 200);
    assert.equal(page.document.querySelectorAll('.group-count').length, 200);
  } finally {
    page.close();
  }
});

test('arrivals in the grouped view wait for the next frame', async () => {
  const page = await openPage({ answers: { get_alerts: [makeAlert({ symbol: 'GRP' })] } });
  try {
    page.document.getElementById('group-alerts').click();
    await page.host.emit('new-alert', makeAlert({ symbol: 'GRP' }));
    assert.equal(page.document.querySelectorAll('.group-count').length, 0);
    assert.equal(page.document.querySelectorAll('#alert-tbody .new-row').length, 0);
    page.runFrames();
    assert.equal(page.document.querySelector('.group-count').textContent, '2');
  } finally {
    page.close();
  }
});

test('float banner text, dismissal and clearing', async (t) => {
  const held = [
    makeAlert({ float_shares: 25000000 }),
    makeAlert({ float_shares: 60000000, tier_display: 'C' }),
    makeAlert({ float_shares: null }),
    makeAlert({ float_shares: 0 }),
    makeAlert({ float_shares: 15000000 }),
  ];
  const page = await openPage({ answers: { get_alerts: held, update_settings: null } });
  const banner = page.document.getElementById('active-filter-banner');
  const text = () => page.document.getElementById('filter-banner-text').textContent;
  try {
    const cases = [
      { radio: 'filter-float-20m', text: 'Float ≤20M — 2 alerts hidden', shown: 3 },
      { radio: 'filter-float-50m', text: 'Float ≤50M — 1 alert hidden', shown: 4 },
      { radio: 'filter-float-10m', text: 'Float ≤10M — 3 alerts hidden', shown: 2 },
    ];
    for (const c of cases) {
      await t.test(c.radio, () => {
        page.document.getElementById(c.radio).click();
        assert.equal(banner.classList.contains('hidden'), false);
        assert.equal(text(), c.text);
        assert.equal(page.firstRows().length, c.shown);
      });
    }
    await t.test('the banner counts alerts that other filters hide', () => {
      page.document.getElementById('filter-tier-c').click();
      assert.equal(text(), 'Float ≤10M — 3 alerts hidden');
      page.document.getElementById('filter-tier-c').click();
    });
    await t.test('dismiss hides it until the radios change', () => {
      page.document.getElementById('filter-banner-dismiss').click();
      assert.ok(banner.classList.contains('hidden'));
      // A full render keeps it hidden.
      page.document.querySelector('th[data-sort="price"]').click();
      assert.ok(banner.classList.contains('hidden'));
      page.document.getElementById('filter-float-20m').click();
      assert.equal(banner.classList.contains('hidden'), false);
    });
    await t.test('Clear turns the float filter off', () => {
      page.document.getElementById('filter-banner-clear').click();
      assert.ok(banner.classList.contains('hidden'));
      assert.equal(page.document.getElementById('filter-float-off').checked, true);
      assert.equal(page.firstRows().length, 5);
    });
  } finally {
    page.close();
  }
});

test('clicks on rows open the chart; right clicks open the context menu', async (t) => {
  await t.test('every row of an alert opens the chart of its symbol', async () => {
    const page = await openPage({
      answers: {
        get_alerts: [makeAlert({ symbol: 'CLK', has_breaking_news: true, news_headline: 'headline' })],
        open_tradingview: null,
      },
    });
    try {
      for (const row of page.rows()) row.querySelector('td:last-child').click();
      await settle();
      assert.deepEqual(page.host.invoked('open_tradingview').map((c) => c.args), [
        { symbol: 'CLK' }, { symbol: 'CLK' }, { symbol: 'CLK' },
      ]);
    } finally {
      page.close();
    }
  });
  await t.test('a failure is logged and the empty state does nothing', async () => {
    const page = await openPage({ answers: { get_alerts: [makeAlert({ symbol: 'CLK' })], open_tradingview: { reject: 'no browser' } } });
    try {
      page.rows()[0].click();
      await settle();
      assert.equal(page.logged('error', 'Failed to open TradingView: no browser').length, 1);
      page.document.getElementById('filters-clear-btn').click();
      page.document.querySelector('#alert-tbody td.empty-state').click();
      await settle();
      assert.equal(page.host.invoked('open_tradingview').length, 1);
    } finally {
      page.close();
    }
  });
  await t.test('right click', async () => {
    const page = await openPage({ answers: { get_alerts: [makeAlert({ symbol: 'CTX' })], open_tradingview: null } });
    try {
      const event = new page.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 70 });
      page.rows()[1].querySelector('td').dispatchEvent(event);
      assert.equal(event.defaultPrevented, true);
      const menu = page.document.getElementById('context-menu');
      assert.equal(menu.classList.contains('hidden'), false);
      assert.equal(menu.style.left, '40px');
      assert.equal(menu.style.top, '70px');
      // The menu is for that symbol: its chart entry opens CTX.
      page.document.getElementById('ctx-tradingview').click();
      await settle();
      assert.deepEqual(page.host.invoked('open_tradingview').map((c) => c.args), [{ symbol: 'CTX' }]);
      assert.ok(menu.classList.contains('hidden'));
    } finally {
      page.close();
    }
  });
});

test('texts from alerts holding markup are shown literally', async () => {
  const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>&amp;';
  const page = await openPage({ answers: { open_tradingview: null } });
  try {
    await arrive(page, makeAlert({
      symbol: markup,
      alert_type: markup,
      company_name: markup,
      sector: markup,
      industry: markup,
      data_source: markup,
      subscription_type: markup,
      details: markup,
      country: markup,
      float_display: markup,
      volume_display: markup,
      has_breaking_news: true,
      news_headline: markup,
      breaking_news_keywords: [markup],
      tier_display: 'A',
    }));
    await arrive(page, makeAlert({ symbol: 'SIG', reversal_signals: [markup], details: markup }));
    const tbody = page.document.getElementById('alert-tbody');
    // No element came from the texts: only the page's own spans, cells and divs.
    const tags = new Set(Array.from(tbody.querySelectorAll('*')).map((e) => e.tagName));
    assert.deepEqual([...tags].sort(), ['DIV', 'SPAN', 'TD', 'TR']);
    assert.equal(page.window.__pwned, undefined);
    const rows = page.rows();
    const alertRows = rows.filter((r) => r.dataset.symbol === markup);
    assert.equal(alertRows.length, 3);
    assert.equal(alertRows[0].children[2].firstChild.nodeValue, markup);
    assert.equal(alertRows[0].children[1].textContent, markup);
    assert.equal(alertRows[1].children[2].textContent, markup);
    assert.equal(alertRows[1].children[3].textContent, `${markup} / ${markup}`);
    assert.equal(alertRows[1].children[4].textContent, `${markup} [${markup}]`);
    assert.equal(alertRows[1].children[5].textContent, markup);
    assert.equal(alertRows[1].children[6].textContent, markup);
    assert.ok(alertRows[2].children[1].textContent.includes(markup));
    assert.ok(alertRows[0].querySelector('.news-icon').title.includes(markup));
    const sig = rows.find((r) => r.dataset.symbol === 'SIG' && r.classList.contains('alert-row-2'));
    assert.equal(sig.querySelector('.reversal-signals').textContent, markup);
    assert.equal(sig.querySelector('.reversal-signals').title, markup);
    // The symbol reaches the chart command unchanged.
    alertRows[0].click();
    assert.deepEqual(page.host.invoked('open_tradingview')[0].args, { symbol: markup });
  } finally {
    page.close();
  }
});

test('a number that the back end wrote as null does not stop the row', async () => {
  const page = await openPage();
  try {
    await arrive(page, makeAlert({ symbol: 'NAN', price: null, move_percent: null, volume_ratio: null }));
    const [r1] = page.rows();
    assert.equal(r1.children[3].textContent, '$- -%');
    assert.equal(r1.children[4].textContent, '125K (-x)');
    assert.deepEqual(page.scriptErrors, []);
  } finally {
    page.close();
  }
});
