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

// The most rows one screen of the page can show (rows are at least 23 px).
const screenRows = (page) => Math.ceil(page.window.innerHeight / 23) + 1;

test('arrivals go to the top of the table whatever the sort order', async () => {
  const page = await openPage({ answers: { get_alerts: [makeAlert({ symbol: 'CHEAP', price: 1 }), makeAlert({ symbol: 'DEAR', price: 50 })] } });
  try {
    page.document.querySelector('th[data-sort="price"]').click();
    page.document.querySelector('th[data-sort="price"]').click();
    assert.equal(page.eval('sortDirection'), 'asc');
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['CHEAP', 'DEAR']);
    page.host.emit('new-alert', makeAlert({ symbol: 'MID', price: 10 }));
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

test('the arrival flash is removed after one second', async () => {
  const page = await openPage();
  try {
    page.host.emit('new-alert', makeAlert());
    assert.equal(page.document.querySelectorAll('#alert-tbody .new-row').length, 2);
    await new Promise((resolve) => setTimeout(resolve, 1100));
    assert.equal(page.document.querySelectorAll('#alert-tbody .new-row').length, 0);
  } finally {
    page.close();
  }
});

test('only the newest rows that fit in the table box flash while the table is at the top', async (t) => {
  const flashing = (page) => page.rows().filter((row) => row.classList.contains('new-row'));
  // Two-row alerts are at least 39 + 26 px tall: the alerts that start above
  // the given height and one alert of all three rows (88 px) below it, with
  // both of their rows.
  const startingAbove = (page, height) => page.rows().slice(0, 2 * Math.ceil((height + 88) / 65));
  await t.test('before the box is measured, rows pushed below the window lose the mark', async () => {
    const page = await openPage();
    try {
      for (let i = 0; i < 40; i++) page.host.emit('new-alert', makeAlert({ symbol: `F${i}` }));
      assert.equal(page.rows().length, 80);
      assert.deepEqual(flashing(page), startingAbove(page, page.window.innerHeight));
      await new Promise((resolve) => setTimeout(resolve, 1100));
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
      for (let i = 0; i < 40; i++) page.host.emit('new-alert', makeAlert({ symbol: `F${i}` }));
      assert.deepEqual(flashing(page), startingAbove(page, 300));
      // A taller box: the next arrival flashes and keeps the six below it
      // flashing; it brings back no mark taken off.
      resize(600);
      page.host.emit('new-alert', makeAlert({ symbol: 'TALL' }));
      assert.deepEqual(flashing(page), page.rows().slice(0, 2 + 12));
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
      for (let i = 0; i < 40; i++) page.host.emit('new-alert', makeAlert({ symbol: `F${i}` }));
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
    page.host.emit('new-alert', makeAlert());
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
        page.host.emit('new-alert', makeAlert(Object.assign({ symbol: `N${i}` }, news)));
        assert.ok(tbody.childElementCount <= 600);
      }
      assert.equal(page.rows().length, 600);
      const shown = page.firstRows().length;
      assert.ok(shown >= 200 && shown <= 300, `${shown} alerts shown`);
      assert.equal(page.firstRows()[0].dataset.symbol, 'N349');
      assert.equal(page.eval('alerts.length'), 350);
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
        page.host.emit('new-alert', makeAlert({ symbol: 'NEWEST' }));
        assert.equal(page.eval('alerts.length'), c.cap);
        assert.equal(page.eval('alerts[0].symbol'), 'NEWEST');
        assert.equal(page.eval('alerts[alerts.length - 1].symbol'), `S${String(c.held - 2).padStart(4, '0')}`);
      } finally {
        page.close();
      }
    });
  }
});

// Rows of a full render below the first screen are in the body from the start
// but drawn over the next frames (data-deferred, with a bottom padding on the
// body for their height).
test('a full render draws the rows below the first screen over the next frames', async (t) => {
  const deferred = (page) => page.rows().filter((row) => row.hasAttribute('data-deferred'));
  const runAllFrames = (page) => {
    for (let i = 0; i < 50 && page.pendingFrames() > 0; i++) page.runFrames();
  };
  // Every row drawn: none deferred and no padding standing in for them.
  const assertAllDrawn = (page) => {
    assert.equal(deferred(page).length, 0);
    assert.equal(page.document.getElementById('alert-tbody').style.paddingBottom, '');
  };

  await t.test('the first screen at once, the rest in chunks, then no padding', async () => {
    const page = await openPage({ answers: { get_alerts: manyAlerts(250) } });
    try {
      const tbody = page.document.getElementById('alert-tbody');
      assert.equal(page.rows().length, 400);
      const rows = page.rows();
      const first = screenRows(page);
      assert.ok(rows.slice(0, first).every((row) => !row.hasAttribute('data-deferred')));
      assert.ok(rows.slice(first).every((row) => row.hasAttribute('data-deferred')));
      // Two-row alerts: 39 px for the first row, 26 px for the second.
      const hidden = rows.length - first;
      const expected = rows.slice(first).reduce((sum, row) => sum + (row.classList.contains('alert-row-1') ? 39 : 26), 0);
      assert.equal(tbody.style.paddingBottom, `${expected}px`);
      page.runFrames();
      const left = deferred(page).length;
      assert.ok(left > 0 && left < hidden, `${left} rows left`);
      assert.deepEqual(deferred(page), rows.slice(rows.length - left));
      runAllFrames(page);
      assertAllDrawn(page);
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
      assert.equal(rows.length, 400);
      assert.ok(rows.slice(0, screenRows(page)).every((row) => !row.hasAttribute('data-deferred')));
      // An arrival on top, then every frame: all rows drawn.
      page.host.emit('new-alert', makeAlert({ symbol: 'NEWEST' }));
      runAllFrames(page);
      assert.equal(page.firstRows()[0].dataset.symbol, 'NEWEST');
      assertAllDrawn(page);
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
      // Scrolling while rows are still hidden shows them all.
      assert.ok(deferred(page).length > 0);
      container.dispatchEvent(new page.window.Event('scroll'));
      assertAllDrawn(page);
      // A full render while scrolled hides nothing.
      page.document.querySelector('th[data-sort="price"]').click();
      assert.equal(deferred(page).length, 0);
      // Back at the top, full renders hide the rows below the screen again.
      scrollTop = 0;
      container.dispatchEvent(new page.window.Event('scroll'));
      page.document.querySelector('th[data-sort="price"]').click();
      assert.equal(deferred(page).length, 400 - screenRows(page));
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
    for (const symbol of ['P1', 'P2', 'P3']) page.host.emit('new-alert', makeAlert({ symbol }));
    assert.equal(button.textContent, 'Resume (3)');
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['OLD']);
    assert.equal(page.eval('alerts.length'), 1);
    assert.equal(page.pendingFrames(), 0);
    assert.equal(page.eval('_diagEventCount'), 3);

    button.click();
    assert.equal(button.textContent, 'Pause');
    assert.equal(button.classList.contains('paused'), false);
    // Newest first, cut to the cap of 3.
    assert.deepEqual(page.eval('alerts.map((a) => a.symbol)'), ['P3', 'P2', 'P1']);
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['P3', 'P2', 'P1']);
    assert.equal(page.eval('pausedAlerts.length'), 0);
    assert.equal(page.document.getElementById('stat-total-count').textContent, '3');
  } finally {
    page.close();
  }
});

test('filters decide which alerts are shown', async (t) => {
  const now = Date.now();
  const cases = [
    { name: 'muted symbol', setup: 'mutedSymbols.add("ABCD")', alert: {}, shown: false },
    { name: 'kind flag off', setup: 'filters.lod_break = false', alert: { alert_type: 'lod_break' }, shown: false },
    { name: 'other kind flag off', setup: 'filters.lod_break = false', alert: { alert_type: 'hod_break' }, shown: true },
    { name: 'unknown kind passes', setup: 'for (const k of KNOWN_TYPES) filters[k] = false', alert: { alert_type: 'gap_up' }, shown: true },
    { name: 'tier flag off, lower-case tier', setup: 'filters.tier_c = false', alert: { tier_display: 'c' }, shown: false },
    { name: 'unknown tier passes', setup: 'filters.tier_a = filters.tier_b = filters.tier_c = false', alert: { tier_display: 'D' }, shown: true },
    { name: 'float above the limit', setup: 'filters.max_float = 10000000', alert: { float_shares: 10000001 }, shown: false },
    { name: 'float at the limit', setup: 'filters.max_float = 10000000', alert: { float_shares: 10000000 }, shown: true },
    { name: 'float missing', setup: 'filters.max_float = 10000000', alert: { float_shares: null }, shown: true },
    { name: 'float zero', setup: 'filters.max_float = 10000000', alert: { float_shares: 0 }, shown: true },
    { name: 'float filter off', setup: 'filters.max_float = 0', alert: { float_shares: 900000000 }, shown: true },
    { name: 'selected other symbol', setup: 'selectedSymbols.add("ZZZ")', alert: {}, shown: false },
    { name: 'selected this symbol', setup: 'selectedSymbols.add("ABCD")', alert: {}, shown: true },
    { name: 'older than the time range', setup: 'timeRangeMinutes = 5', alert: { timestamp: new Date(now - 6 * MINUTE).toISOString() }, shown: false },
    { name: 'inside the time range', setup: 'timeRangeMinutes = 5', alert: { timestamp: new Date(now - 4 * MINUTE).toISOString() }, shown: true },
    { name: 'unparsable time passes the range', setup: 'timeRangeMinutes = 5', alert: { timestamp: 'not a time' }, shown: true },
  ];
  const page = await openPage();
  try {
    for (const c of cases) {
      await t.test(c.name, () => {
        page.run(`
          mutedSymbols.clear(); selectedSymbols.clear(); timeRangeMinutes = 0;
          for (const k of Object.keys(filters)) filters[k] = k === 'max_float' ? 0 : true;
          ${c.setup};`);
        page.window.__candidate = makeAlert(c.alert);
        assert.equal(page.eval('passesFilter(window.__candidate)'), c.shown);
      });
    }
  } finally {
    page.close();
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
        if (page.eval('sortColumn') !== c.column) header.click();
        else if (page.eval('sortDirection') !== 'desc') header.click();
        assert.equal(page.eval('sortDirection'), 'desc');
        assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), c.desc);
        assert.ok(header.classList.contains('sorted') && header.classList.contains('desc'));
        assert.equal(page.document.querySelectorAll('th.sorted').length, 1);
        header.click();
        assert.equal(page.eval('sortDirection'), 'asc');
        assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), [...c.desc].reverse());
        assert.ok(header.classList.contains('sorted') && !header.classList.contains('desc'));
      });
    }
    await t.test('the sort leaves the held list in arrival order', () => {
      assert.deepEqual(page.eval('alerts.map((a) => a.symbol)'), ['bbb', 'AAA', 'Ccc', 'ddd']);
    });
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

// Held lists are mostly in order already; whatever the list, the result is
// that of a stable sort: equal keys in list order.
test('lists in order, nearly in order or with equal keys sort stably', async (t) => {
  // Symbol, price and minutes ago of each held alert, in list order.
  const lists = {
    'in falling order': [['A', 9, 1], ['B', 7, 2], ['C', 5, 3], ['D', 3, 4]],
    'in rising order': [['A', 3, 4], ['B', 5, 3], ['C', 7, 2], ['D', 9, 1]],
    'in order with equal keys': [['A', 9, 1], ['B', 7, 2], ['C', 7, 2], ['D', 3, 4], ['E', 3, 4]],
    'one out of place at the end': [['A', 9, 1], ['B', 7, 2], ['C', 5, 3], ['D', 8, 0]],
    'one out of place at the start': [['A', 1, 9], ['B', 7, 2], ['C', 5, 3], ['D', 3, 4]],
    'all equal': [['A', 5, 5], ['B', 5, 5], ['C', 5, 5]],
  };
  const base = Date.now();
  for (const [name, rows] of Object.entries(lists)) {
    await t.test(name, async () => {
      const held = rows.map(([symbol, price, minutes]) => makeAlert({ symbol, price, timestamp: new Date(base - minutes * MINUTE).toISOString() }));
      const page = await openPage({ answers: { get_alerts: held } });
      try {
        for (const column of ['time', 'price', 'symbol']) {
          for (const direction of ['desc', 'asc']) {
            const sign = direction === 'asc' ? 1 : -1;
            const key = (row) => (column === 'time' ? -row[2] : column === 'price' ? row[1] : row[0]);
            const expected = rows.map((row, index) => ({ row, index }))
              .sort((x, y) => {
                const a = key(x.row);
                const b = key(y.row);
                const diff = typeof a === 'string' ? a.localeCompare(b) : a - b;
                return diff !== 0 ? sign * diff : x.index - y.index;
              })
              .map((entry) => entry.row[0]);
            page.run(`sortColumn = '${column}'; sortDirection = '${direction}'; renderAlerts();`);
            assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), expected, `${column} ${direction}`);
          }
        }
        assert.deepEqual(page.eval('alerts.map((a) => a.symbol)'), rows.map((row) => row[0]));
      } finally {
        page.close();
      }
    });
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
    assert.equal(children[0].className, 'tier-b alert-row-1 group-child');
    assert.equal(children[0].dataset.groupKey, 'GRP:hod_break');
    assert.equal(children[0].children.length, 8);
    // The children follow their group's rows, before the next group.
    const order = page.rows().map((r) => r.classList.contains('group-child') ? 'child' : r.className.split(' ')[1]);
    assert.deepEqual(order, ['alert-row-1', 'alert-row-2', 'child', 'child', 'alert-row-1', 'alert-row-2']);

    doc.querySelector('.group-expand-icon').click();
    assert.equal(doc.querySelectorAll('#alert-tbody tr.group-child').length, 0);
    assert.equal(page.eval('expandedGroups.size'), 0);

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
    page.host.emit('new-alert', makeAlert({ symbol: 'GRP' }));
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
    await t.test('an odd value is written in its shortest form', () => {
      page.run('filters.max_float = 1500000; renderAlerts()');
      assert.equal(text(), 'Float ≤1.5M — 3 alerts hidden');
    });
    await t.test('the banner counts alerts that other filters hide', () => {
      page.document.getElementById('filter-tier-c').click();
      assert.equal(text(), 'Float ≤1.5M — 3 alerts hidden');
      page.document.getElementById('filter-tier-c').click();
    });
    await t.test('dismiss hides it until the radios change', () => {
      page.document.getElementById('filter-banner-dismiss').click();
      assert.ok(banner.classList.contains('hidden'));
      page.run('renderAlerts()');
      assert.ok(banner.classList.contains('hidden'));
      page.document.getElementById('filter-float-20m').click();
      assert.equal(banner.classList.contains('hidden'), false);
    });
    await t.test('Clear turns the float filter off', () => {
      page.document.getElementById('filter-banner-clear').click();
      assert.ok(banner.classList.contains('hidden'));
      assert.equal(page.eval('filters.max_float'), 0);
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
    const page = await openPage({ answers: { get_alerts: [makeAlert({ symbol: 'CTX' })] } });
    try {
      const event = new page.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 70 });
      page.rows()[1].querySelector('td').dispatchEvent(event);
      assert.equal(event.defaultPrevented, true);
      assert.equal(page.eval('contextMenuSymbol'), 'CTX');
      const menu = page.document.getElementById('context-menu');
      assert.equal(menu.classList.contains('hidden'), false);
      assert.equal(menu.style.left, '40px');
      assert.equal(menu.style.top, '70px');
    } finally {
      page.close();
    }
  });
});

test('grouped redraws keep unchanged groups in place and equal a redraw from nothing', async () => {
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
  const page = await openPage({ answers: { get_alerts: held } });
  try {
    const doc = page.document;
    const tbody = doc.getElementById('alert-tbody');
    const fromNothing = () => {
      const kept = tbody.innerHTML;
      page.run('_groupedRows = null; renderAlerts()');
      return [kept, tbody.innerHTML];
    };
    const check = (label) => {
      const [kept, fresh] = fromNothing();
      assert.equal(kept, fresh, label);
    };
    doc.getElementById('group-alerts').click();
    check('first grouped render');

    // An arrival for one group: the other groups' rows stay the same nodes.
    const before = new Map(page.firstRows().map((row) => [row.querySelector('.type-badge').textContent + row.dataset.symbol, row]));
    page.host.emit('new-alert', makeAlert({ symbol: 'K3', alert_type: 'hod_break', timestamp: ago(0) }));
    page.runFrames();
    const after = page.firstRows();
    assert.equal(after[0].dataset.symbol, 'K3');
    let same = 0;
    for (const row of after) {
      if (before.get(row.querySelector('.type-badge').textContent + row.dataset.symbol) === row) same++;
    }
    assert.equal(same, after.length - 1, 'only the changed group was rebuilt');
    check('after an arrival');

    const steps = [
      ['expand a group', () => doc.querySelector('.group-expand-icon').click()],
      ['arrival into the expanded group', () => {
        page.host.emit('new-alert', makeAlert({ symbol: 'K3', alert_type: 'hod_break', timestamp: ago(0), details: 'late' }));
        page.runFrames();
      }],
      ['news fields rewritten in a held alert', () => {
        page.run(`for (const a of alerts) if (a.symbol === 'K5') { a.has_breaking_news = true; a.news_headline = 'news'; }`);
        page.run('renderAlerts()');
      }],
      ['sort by price', () => doc.querySelector('th[data-sort="price"]').click()],
      ['collapse by its icon', () => {
        doc.querySelector('.group-expand-icon.expanded').click();
        assert.equal(doc.querySelectorAll('#alert-tbody tr.group-child').length, 0);
      }],
      ['expand again', () => doc.querySelector('.group-expand-icon').click()],
      ['a filter hides a tier', () => doc.getElementById('filter-tier-b').click()],
      ['colour scheme change', () => page.run('colorSchemes.volume = "yellow-red"; renderAlerts()')],
      ['collapse', () => page.run('expandedGroups.clear(); renderAlerts()')],
      ['everything filtered out', () => doc.getElementById('filters-clear-btn').click()],
      ['filters back', () => doc.getElementById('filters-all-btn').click()],
    ];
    for (const [label, step] of steps) {
      step();
      check(label);
    }
    doc.getElementById('group-alerts').click();
    assert.equal(page.eval('_groupedRows'), null);
    assert.equal(doc.querySelectorAll('.group-count').length, 0);
  } finally {
    page.close();
  }
});

test('full renders reuse the rows of unchanged alerts and rebuild the rows of changed ones', async () => {
  const page = await openPage({ answers: { get_alerts: manyAlerts(3) } });
  try {
    const timeHeader = page.document.querySelector('th[data-sort="time"]');
    const before = page.rows();
    timeHeader.click();
    timeHeader.click();
    assert.equal(page.rows().length, before.length);
    assert.ok(page.rows().every((row, i) => row === before[i]), 'same row elements after two sorts');

    // A held alert whose news fields were rewritten is drawn afresh, the others stay.
    page.run("alerts[1].has_breaking_news = true; alerts[1].news_headline = 'Fresh'; renderAlerts();");
    const rows = page.rows();
    assert.equal(rows.length, 7);
    assert.equal(rows[0], before[0]);
    assert.equal(rows[1], before[1]);
    assert.ok(![rows[2], rows[3], rows[4]].some((row) => before.includes(row)));
    assert.equal(rows[4].className, 'tier-b alert-row-3');
    assert.match(rows[4].textContent, /Fresh/);
    assert.equal(rows[5], before[4]);

    // A colour scheme change redraws every row in the new colours.
    page.run("colorSchemes.volume = 'yellow-red'; renderAlerts();");
    const recoloured = page.rows();
    assert.ok(!recoloured.some((row) => rows.includes(row)));
    assert.ok(page.firstRows().every((row) => /ratio-(normal|medium-yr|high-yr)/.test(row.querySelector('.volume-ratio').className)));

    // Rows of an arrival are kept by the next full render, without the new mark.
    page.host.emit('new-alert', makeAlert({ symbol: 'ARRIVED' }));
    const arrived = page.rows().slice(0, 2);
    timeHeader.click();
    const kept = page.rows().filter((row) => row.dataset.symbol === 'ARRIVED');
    assert.equal(kept.length, 2);
    assert.ok(kept[0] === arrived[0] && kept[1] === arrived[1], 'the arrival rows are kept');
    assert.ok(kept.every((row) => !row.classList.contains('new-row')));
  } finally {
    page.close();
  }
});
