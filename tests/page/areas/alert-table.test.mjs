// The alert table's logic on its module: which alerts pass the filters, the
// sort (stable, the held list untouched), the groups, and the scheduler's
// folding of redraws with its slow-frame warnings.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ago, env, makeAlert } from '../support/page-env.mjs';

const { groupAlerts, passesFilter, renderAlerts, sortAlerts, tableView } = await import('../../../ui/page/alert-table.js');
const { renderNow, scheduleRender } = await import('../../../ui/page/scheduler.js');
const { KNOWN_TYPES } = await import('../../../ui/page/format.js');
const { state } = await import('../../../ui/page/state.js');

const MINUTE = 60000;

function resetFilters() {
  state.mutedSymbols.clear();
  state.selectedSymbols.clear();
  state.timeRangeMinutes = 0;
  for (const k of Object.keys(state.filters)) state.filters[k] = k === 'max_float' ? 0 : true;
}

test('filters decide which alerts are shown', async (t) => {
  const now = Date.now();
  const cases = [
    { name: 'muted symbol', setup: () => state.mutedSymbols.add('ABCD'), alert: {}, shown: false },
    { name: 'kind flag off', setup: () => { state.filters.lod_break = false; }, alert: { alert_type: 'lod_break' }, shown: false },
    { name: 'other kind flag off', setup: () => { state.filters.lod_break = false; }, alert: { alert_type: 'hod_break' }, shown: true },
    { name: 'unknown kind passes', setup: () => { for (const k of KNOWN_TYPES) state.filters[k] = false; }, alert: { alert_type: 'gap_up' }, shown: true },
    { name: 'a kind named like a member of every object passes', setup: () => {}, alert: { alert_type: 'constructor' }, shown: true },
    { name: 'tier flag off, lower-case tier', setup: () => { state.filters.tier_c = false; }, alert: { tier_display: 'c' }, shown: false },
    { name: 'unknown tier passes', setup: () => { state.filters.tier_a = state.filters.tier_b = state.filters.tier_c = false; }, alert: { tier_display: 'D' }, shown: true },
    { name: 'float above the limit', setup: () => { state.filters.max_float = 10000000; }, alert: { float_shares: 10000001 }, shown: false },
    { name: 'float at the limit', setup: () => { state.filters.max_float = 10000000; }, alert: { float_shares: 10000000 }, shown: true },
    { name: 'float missing', setup: () => { state.filters.max_float = 10000000; }, alert: { float_shares: null }, shown: true },
    { name: 'float zero', setup: () => { state.filters.max_float = 10000000; }, alert: { float_shares: 0 }, shown: true },
    { name: 'float filter off', setup: () => { state.filters.max_float = 0; }, alert: { float_shares: 900000000 }, shown: true },
    { name: 'selected other symbol', setup: () => state.selectedSymbols.add('ZZZ'), alert: {}, shown: false },
    { name: 'selected this symbol', setup: () => state.selectedSymbols.add('ABCD'), alert: {}, shown: true },
    { name: 'older than the time range', setup: () => { state.timeRangeMinutes = 5; }, alert: { timestamp: new Date(now - 6 * MINUTE).toISOString() }, shown: false },
    { name: 'inside the time range', setup: () => { state.timeRangeMinutes = 5; }, alert: { timestamp: new Date(now - 4 * MINUTE).toISOString() }, shown: true },
    { name: 'unparsable time passes the range', setup: () => { state.timeRangeMinutes = 5; }, alert: { timestamp: 'not a time' }, shown: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      resetFilters();
      c.setup();
      assert.equal(passesFilter(makeAlert(c.alert)), c.shown);
    });
  }
  resetFilters();
});

// Held lists are mostly in order already; whatever the list, the result is
// that of a stable sort, equal keys in list order, and the list given is left
// as it was.
test('lists in order, nearly in order or with equal keys sort stably', async (t) => {
  // Symbol, price and minutes ago of each alert, in list order.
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
    await t.test(name, () => {
      const held = rows.map(([symbol, price, minutes]) => makeAlert({ symbol, price, timestamp: new Date(base - minutes * MINUTE).toISOString() }));
      const copy = held.slice();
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
          state.sortColumn = column;
          state.sortDirection = direction;
          assert.deepEqual(sortAlerts(held).map((a) => a.symbol), expected, `${column} ${direction}`);
          assert.deepEqual(held, copy, 'the list given is not reordered');
        }
      }
    });
  }
  state.sortColumn = 'time';
  state.sortDirection = 'desc';
});

test('groups of symbol and kind keep the order of first occurrence', () => {
  const list = [
    makeAlert({ symbol: 'A', alert_type: 'hod_break' }),
    makeAlert({ symbol: 'B', alert_type: 'hod_break' }),
    makeAlert({ symbol: 'A', alert_type: 'lod_break' }),
    makeAlert({ symbol: 'A', alert_type: 'hod_break' }),
    // A symbol with a colon cannot pass for another group's key parts.
    makeAlert({ symbol: 'A:hod_break', alert_type: 'x' }),
  ];
  const groups = groupAlerts(list);
  assert.deepEqual(groups.map((g) => [g.alert.symbol, g.alert.alert_type, g.count]),
    [['A', 'hod_break', 2], ['B', 'hod_break', 1], ['A', 'lod_break', 1], ['A:hod_break', 'x', 1]]);
  assert.equal(groups[0].alert, list[0]);
  assert.deepEqual(groups[0].all, [list[0], list[3]]);
});

test('redraws asked for by events wait for one frame; a slow frame warns twice', () => {
  state.alerts = [makeAlert({ symbol: 'ONE' })];
  renderAlerts();
  state.alerts.unshift(makeAlert({ symbol: 'TWO' }));
  for (let i = 0; i < 5; i++) scheduleRender('alerts', 'stats');
  assert.equal(env.pendingFrames(), 1);
  assert.equal(tableView.rowCount(), 2);
  // Every read of the page clock in the frame advances it by 60 ms: the
  // flush's start, the render's start and end, the flush's end.
  const clock = env.clock;
  const realNow = performance.now;
  Object.defineProperty(globalThis, 'performance', { configurable: true, value: { now: () => (clock.now += 60) } });
  let lines;
  try {
    lines = env.captureConsole(() => env.runFrames());
  } finally {
    Object.defineProperty(globalThis, 'performance', { configurable: true, value: { now: realNow } });
  }
  assert.equal(tableView.rowCount(), 4);
  assert.deepEqual(lines.filter((l) => l.level === 'warn').map((l) => l.text), [
    '[DIAG] renderAlerts took 60ms (2 alerts, 4 DOM rows)',
    '[DIAG] _flushRenders took 180ms [stats,alerts]',
  ]);
  assert.equal(env.pendingFrames(), 0);
  // A fast frame warns of nothing.
  scheduleRender('alerts');
  assert.deepEqual(env.captureConsole(() => env.runFrames()), []);
  state.alerts = [];
});

test('an arrival time that does not parse sorts as 0', () => {
  const list = [makeAlert({ symbol: 'BAD', timestamp: 'garbage' }), makeAlert({ symbol: 'OK', timestamp: ago(1000) })];
  state.sortColumn = 'time';
  state.sortDirection = 'desc';
  assert.deepEqual(sortAlerts(list).map((a) => a.symbol), ['OK', 'BAD']);
});

// The sidebar's filters, a mute and new colours redraw the table this way.
test('a redraw at once runs the plain render and leaves the frame as it was asked', () => {
  state.alerts = [makeAlert({ symbol: 'ONE' })];
  renderAlerts();
  scheduleRender('stats');
  state.alerts.unshift(makeAlert({ symbol: 'TWO' }));
  const clock = env.clock;
  const realNow = performance.now;
  Object.defineProperty(globalThis, 'performance', { configurable: true, value: { now: () => (clock.now += 60) } });
  let lines;
  try {
    // A section no area registered is skipped.
    lines = env.captureConsole(() => renderNow('no-such-section', 'alerts'));
  } finally {
    Object.defineProperty(globalThis, 'performance', { configurable: true, value: { now: realNow } });
  }
  assert.deepEqual([tableView.rowCount(), lines], [4, []]);
  assert.equal(env.pendingFrames(), 1);
  env.runFrames();
  assert.equal(env.pendingFrames(), 0);
  state.alerts = [];
});

// Arrivals wait beside the held list and go in front of it when the list is
// next read; whatever the reads in between, the list must be that of putting
// each arrival in front and cutting the list to the cap of that moment, and
// the counts of the held alerts by symbol and by kind (kept as arrivals come
// and go) those of counting the held list afresh.
test('arrivals keep the held list and the pause buffer newest first and capped', async (t) => {
  const { addAlert, togglePause } = await import('../../../ui/page/alert-table.js');
  const { heldAlertCounts, pausedAlertCount } = await import('../../../ui/page/state.js');
  const KINDS = ['hod_break', 'squeeze', 'some_new_kind'];
  const sorted = (map) => Array.from(map.entries()).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const assertCounts = () => {
    const bySymbol = new Map();
    const byType = new Map();
    for (const alert of state.alerts) {
      bySymbol.set(alert.symbol, (bySymbol.get(alert.symbol) || 0) + 1);
      byType.set(alert.alert_type, (byType.get(alert.alert_type) || 0) + 1);
    }
    const counts = heldAlertCounts();
    assert.deepEqual(sorted(counts.bySymbol), sorted(bySymbol));
    assert.deepEqual(sorted(counts.byType), sorted(byType));
    assert.equal(state.symbolCounts, counts.bySymbol);
  };
  // Steps: ['arrive', n] arrivals, ['cap', c] a new max_alerts, ['read'] a
  // read of the held list, ['set', n] a list of n replacing it, ['cut', n]
  // the list cut to n in place (as a resume does right after setting it).
  const cases = [
    { name: 'fewer than the cap', cap: 5, held: 2, steps: [['arrive', 2]] },
    { name: 'a held list longer than the cap is cut at the next arrival', cap: 3, held: 6, steps: [['arrive', 1]] },
    { name: 'a held list longer than the cap stays while nothing arrives', cap: 3, held: 6, steps: [['read']] },
    { name: 'more arrivals than the cap in one batch', cap: 4, held: 3, steps: [['arrive', 11]] },
    { name: 'reads between arrivals', cap: 4, held: 1, steps: [['arrive', 2], ['read'], ['arrive', 3], ['read'], ['arrive', 1]] },
    { name: 'the cap lowered between arrivals', cap: 6, held: 4, steps: [['arrive', 2], ['cap', 2], ['arrive', 1]] },
    { name: 'the cap raised between arrivals', cap: 2, held: 4, steps: [['arrive', 1], ['cap', 10], ['arrive', 3]] },
    { name: 'a list set while arrivals wait', cap: 5, held: 2, steps: [['arrive', 3], ['set', 1], ['arrive', 2]] },
    { name: 'a list set and cut in place after counting', cap: 9, held: 4,
      steps: [['arrive', 2], ['read'], ['set', 6], ['cut', 3], ['arrive', 2], ['read'], ['arrive', 8]] },
  ];
  for (const paused of [false, true]) {
    for (const c of cases) {
      await t.test(`${paused ? 'paused: ' : ''}${c.name}`, () => {
        let serial = 0;
        // Muted, so that the table draws none of them (muting only hides:
        // the alerts are held all the same).
        const next = () => {
          const symbol = `A${serial}`;
          const alert_type = KINDS[serial++ % KINDS.length];
          state.mutedSymbols.add(symbol);
          return makeAlert({ symbol, alert_type });
        };
        const list = (n) => Array.from({ length: n }, next);
        const saved = state.currentSettings;
        state.currentSettings = { max_alerts: c.cap };
        const key = paused ? 'pausedAlerts' : 'alerts';
        if (paused) togglePause();
        let expected = list(c.held);
        state[key] = expected.slice();
        for (const [step, n] of c.steps) {
          if (step === 'arrive') {
            for (let i = 0; i < n; i++) {
              const alert = next();
              addAlert(alert);
              expected = [alert, ...expected].slice(0, state.currentSettings.max_alerts);
            }
          } else if (step === 'cap') {
            state.currentSettings = { max_alerts: n };
          } else if (step === 'set') {
            expected = list(n);
            state[key] = expected.slice();
          } else if (step === 'cut') {
            expected = expected.slice(0, n);
            state[key].length = n;
          } else {
            assert.deepEqual(state[key].map((a) => a.symbol), expected.map((a) => a.symbol));
            assertCounts();
          }
        }
        if (paused) assert.equal(pausedAlertCount(), expected.length);
        assert.deepEqual(state[key].map((a) => a.symbol), expected.map((a) => a.symbol));
        assertCounts();
        if (paused) {
          state.pausedAlerts = [];
          togglePause();
        }
        state.alerts = [];
        state.currentSettings = saved;
        state.mutedSymbols.clear();
        env.runFrames();
      });
    }
  }
});
