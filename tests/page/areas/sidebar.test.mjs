// The symbol sidebar on its module: selection by clicks with the news fetch
// it hands over, the symbol list with its search, the statistics, and the
// filter controls with the record each of them saves.
import test from 'node:test';
import assert from 'node:assert/strict';
import { LONGEST_CUT_SHOWN, LONG_TEXT, env, longestShownText, makeAlert } from '../support/page-env.mjs';

const { handleSymbolClick, renderSymbolList, updateStats, updateSymbolCounts, wireSidebarControls } =
  await import('../../../ui/page/sidebar.js');
const { addAlert, togglePause, wireTableControls } = await import('../../../ui/page/alert-table.js');
const { wireNewsControls } = await import('../../../ui/page/news.js');
const { wirePatternControls } = await import('../../../ui/page/patterns.js');
const { state } = await import('../../../ui/page/state.js');
// The page's entry connects the areas to each other, as in the page.
await import('../../../ui/page/core.js');

const { document } = env;
// The controls whose changes save the filter state.
wireSidebarControls();
wireTableControls();
wireNewsControls();
wirePatternControls();

const settle = () => new Promise((resolve) => setImmediate(resolve));

function holdSymbols(symbols) {
  state.alerts = symbols.map((symbol) => makeAlert({ symbol }));
  updateSymbolCounts();
}

function newsFetches() {
  return env.calls.filter((call) => call.name === 'fetch_news_for_symbols').map((call) => call.args);
}

function listed() {
  return Array.from(document.querySelectorAll('#symbol-list .symbol-item')).map((item) => item.dataset.symbol);
}

test('clicks select symbols and hand the selection to the news fetch', async (t) => {
  const SYMBOLS = ['AAA', 'BBB', 'CCC', 'DDD', 'EEE'];
  const plain = {};
  const shift = { shiftKey: true };
  const ctrl = { ctrlKey: true };
  const meta = { metaKey: true };
  // Each case: the selection and anchor before, the clicks, then the
  // selection in its order, the anchor and the symbols of each news fetch
  // (none when the selection ends empty).
  const cases = [
    { name: 'plain click selects the symbol alone', before: ['AAA', 'BBB'], anchor: 'AAA', clicks: [['CCC', plain]],
      selected: ['CCC'], anchorAfter: 'CCC', fetches: [['CCC']] },
    { name: 'plain click on the only selected symbol empties the selection', before: ['BBB'], anchor: 'BBB',
      clicks: [['BBB', plain]], selected: [], anchorAfter: 'BBB', fetches: [] },
    { name: 'plain click on one of two selected keeps it alone', before: ['AAA', 'BBB'], anchor: 'BBB',
      clicks: [['AAA', plain]], selected: ['AAA'], anchorAfter: 'AAA', fetches: [['AAA']] },
    { name: 'Shift selects the range from the anchor and keeps the anchor', before: [], anchor: null,
      clicks: [['AAA', plain], ['CCC', shift]], selected: ['AAA', 'BBB', 'CCC'], anchorAfter: 'AAA',
      fetches: [['AAA'], ['AAA', 'BBB', 'CCC']] },
    { name: 'Shift backwards replaces the selection', before: ['EEE'], anchor: 'DDD', clicks: [['BBB', shift]],
      selected: ['BBB', 'CCC', 'DDD'], anchorAfter: 'DDD', fetches: [['BBB', 'CCC', 'DDD']] },
    { name: 'Ctrl+Shift adds the range to the selection', before: ['EEE'], anchor: 'AAA',
      clicks: [['CCC', { shiftKey: true, ctrlKey: true }]], selected: ['EEE', 'AAA', 'BBB', 'CCC'], anchorAfter: 'AAA',
      fetches: [['EEE', 'AAA', 'BBB', 'CCC']] },
    { name: 'Ctrl and Meta toggle and move the anchor', before: ['AAA', 'BBB'], anchor: 'BBB',
      clicks: [['AAA', meta], ['DDD', ctrl]], selected: ['BBB', 'DDD'], anchorAfter: 'DDD',
      fetches: [['BBB'], ['BBB', 'DDD']] },
    { name: 'Ctrl on the last selected symbol empties the selection', before: ['AAA'], anchor: 'AAA',
      clicks: [['AAA', ctrl]], selected: [], anchorAfter: 'AAA', fetches: [] },
    { name: 'Shift without an anchor acts as a plain click', before: [], anchor: null, clicks: [['CCC', shift]],
      selected: ['CCC'], anchorAfter: 'CCC', fetches: [['CCC']] },
    { name: 'an anchor no longer counted lies before the first symbol', before: ['GONE'], anchor: 'GONE',
      clicks: [['DDD', shift]], selected: ['AAA', 'BBB', 'CCC', 'DDD'], anchorAfter: 'GONE',
      fetches: [['AAA', 'BBB', 'CCC', 'DDD']] },
    { name: 'the range takes symbols that the search hides', before: [], anchor: 'AAA', search: 'e',
      clicks: [['EEE', shift]], selected: SYMBOLS, anchorAfter: 'AAA', fetches: [SYMBOLS] },
  ];
  env.answers.fetch_news_for_symbols = [];
  for (const c of cases) {
    await t.test(c.name, async () => {
      holdSymbols(SYMBOLS);
      state.selectedSymbols = new Set(c.before);
      state.lastClickedSymbol = c.anchor;
      state.symbolSearchQuery = c.search || '';
      env.calls.length = 0;
      for (const [symbol, modifiers] of c.clicks) handleSymbolClick(symbol, modifiers);
      await settle();
      assert.deepEqual(Array.from(state.selectedSymbols), c.selected);
      assert.equal(state.lastClickedSymbol, c.anchorAfter);
      assert.deepEqual(newsFetches(), c.fetches.map((symbols) => ({ symbols, limit: 50 })));
    });
  }
  state.symbolSearchQuery = '';
});

test('a click on a list item marks the selection at the next frame and the pane takes the fetched news', async () => {
  holdSymbols(['AAA', 'BBB']);
  state.selectedSymbols.clear();
  state.lastClickedSymbol = null;
  renderSymbolList();
  env.runFrames();
  const gate = {};
  env.answers.fetch_news_for_symbols = () => new Promise((resolve) => { gate.resolve = resolve; });
  const item = document.querySelector('#symbol-list .symbol-item[data-symbol="BBB"]');
  item.querySelector('.symbol-count').dispatchEvent(new env.window.MouseEvent('click', { bubbles: true }));
  assert.equal(state.isLoadingSymbolNews, true);
  await settle();
  assert.equal(env.pendingFrames(), 1);
  env.runFrames();
  const selected = Array.from(document.querySelectorAll('#symbol-list .symbol-item.selected')).map((el) => el.dataset.symbol);
  assert.deepEqual(selected, ['BBB']);
  // Only alerts of the selected symbol pass the table's filter now.
  assert.deepEqual(Array.from(document.querySelectorAll('#alert-tbody tr.alert-row-1')).map((r) => r.dataset.symbol), ['BBB']);
  gate.resolve([{ article_id: 'n1', symbols: ['BBB'] }]);
  await settle();
  assert.equal(state.isLoadingSymbolNews, false);
  assert.deepEqual(state.symbolNewsArticles.map((a) => a.article_id), ['n1']);

  // The sidebar's Clear empties the selection and the fetched news, fetching nothing.
  env.calls.length = 0;
  document.getElementById('clear-symbols-btn').click();
  assert.deepEqual([state.selectedSymbols.size, state.lastClickedSymbol, state.symbolNewsArticles.length], [0, null, 0]);
  assert.deepEqual(env.calls, []);
  env.runFrames();
  assert.equal(document.querySelectorAll('#symbol-list .symbol-item.selected').length, 0);
});

test('a failed news fetch is logged and leaves no fetched news', async () => {
  holdSymbols(['AAA']);
  state.selectedSymbols.clear();
  state.symbolNewsArticles = [{ article_id: 'old' }];
  env.answers.fetch_news_for_symbols = { reject: 'HTTP request failed: refused' };
  const lines = await env.captureConsole(async () => {
    handleSymbolClick('AAA', {});
    await settle();
  });
  assert.deepEqual(lines.filter((l) => l.level === 'error').map((l) => l.text), ['Failed to fetch symbol news: HTTP request failed: refused']);
  assert.deepEqual([state.symbolNewsArticles.length, state.isLoadingSymbolNews], [0, false]);
  env.runFrames();
});

test('the symbol list is sorted by character code, narrowed by the search and marked', () => {
  state.alerts = ['XAAY', 'BAAB', 'ABAX', 'aab', '9AA', 'BAAB', '<b>AA</b>'].map((symbol) => makeAlert({ symbol }));
  updateSymbolCounts();
  state.selectedSymbols = new Set(['BAAB']);
  state.mutedSymbols = new Set(['XAAY']);
  const search = document.getElementById('symbol-search-input');
  search.value = 'aA';
  search.dispatchEvent(new env.window.Event('input'));
  assert.equal(state.symbolSearchQuery, 'aA');
  assert.deepEqual(listed(), ['9AA', '<b>AA</b>', 'BAAB', 'XAAY', 'aab']);
  const items = Array.from(document.querySelectorAll('#symbol-list .symbol-item'));
  assert.deepEqual(items.map((item) => item.className), [
    'symbol-item', 'symbol-item', 'symbol-item selected', 'symbol-item muted', 'symbol-item',
  ]);
  assert.deepEqual(items.map((item) => item.querySelector('.symbol-count').textContent), ['1', '1', '2', '1', '1']);
  // A symbol goes in as text.
  assert.equal(items[1].querySelector('.symbol-name').textContent, '<b>AA</b>');
  assert.equal(items[1].querySelectorAll('b').length, 0);
  // The search narrows the list only.
  assert.equal(state.symbolCounts.size, 6);
  search.value = '';
  search.dispatchEvent(new env.window.Event('input'));
  assert.deepEqual(listed(), ['9AA', '<b>AA</b>', 'ABAX', 'BAAB', 'XAAY', 'aab']);

  // Redrawn after arrivals and a trim, the list keeps its items in place and
  // changes only what differs.
  const kept = document.querySelector('#symbol-list .symbol-item[data-symbol="BAAB"]');
  state.alerts = ['XAAY', 'BAAB', 'ABAX', 'BAAB', 'BAAB', 'AZZ', '0X'].map((symbol) => makeAlert({ symbol }));
  updateSymbolCounts();
  state.selectedSymbols = new Set(['AZZ']);
  state.mutedSymbols.clear();
  renderSymbolList();
  assert.deepEqual(listed(), ['0X', 'ABAX', 'AZZ', 'BAAB', 'XAAY']);
  assert.equal(document.querySelector('#symbol-list .symbol-item[data-symbol="BAAB"]'), kept);
  const items2 = Array.from(document.querySelectorAll('#symbol-list .symbol-item'));
  assert.deepEqual(items2.map((item) => [item.className, item.textContent]), [
    ['symbol-item', '0X1'], ['symbol-item', 'ABAX1'], ['symbol-item selected', 'AZZ1'], ['symbol-item', 'BAAB3'],
    ['symbol-item', 'XAAY1'],
  ]);
  assert.equal(document.getElementById('symbol-list').children.length, 5);
  state.selectedSymbols.clear();
  state.mutedSymbols.clear();
});

// A long list draws the items in and around its view between two spacers:
// as the list scrolls, the items drawn are a run of the listed symbols in
// their order that covers the view, and the spacers are as high as the items
// not drawn above and below (a long name wraps to an item taller than a line,
// measured once drawn), so that the list scrolls as the whole list would.
test('a long symbol list draws a window of items around its view, its spacers as high as the rest', async (t) => {
  const list = document.getElementById('symbol-list');
  const LINE = 21.5;
  const TALL = 64.5;
  const LONG = `S1000${'X'.repeat(40)}`;
  const symbols = Array.from({ length: 2000 }, (_, i) => (i === 1000 ? LONG : `S${String(i).padStart(4, '0')}`));
  const heightOf = (symbol) => (symbol === LONG ? TALL : LINE);
  // Until it is drawn and measured, the long name's item is taken for a line.
  let measured = false;
  const takenFor = (symbol) => (symbol === LONG && measured ? TALL : LINE);
  const proto = env.window.HTMLElement.prototype;
  const rect = proto.getBoundingClientRect;
  proto.getBoundingClientRect = function laidOut() {
    if (!this.classList.contains('symbol-item')) return rect.call(this);
    const height = heightOf(this.dataset.symbol);
    return { top: 0, bottom: height, height, left: 0, right: 0, width: 0, x: 0, y: 0 };
  };
  let scroll = 0;
  Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => scroll, set: (value) => { scroll = value; } });
  const scrollTo = (top) => {
    scroll = top;
    list.dispatchEvent(new env.window.Event('scroll'));
  };
  const spacers = () => Array.from(list.querySelectorAll('.symbol-list-spacer')).map((s) => parseFloat(s.style.height));
  const sum = (some, of = takenFor) => some.reduce((total, symbol) => total + of(symbol), 0);
  // The items drawn, and the spacers, against the whole list.
  const checkWindow = (label) => {
    const drawn = listed();
    measured ||= drawn.includes(LONG);
    const first = symbols.indexOf(drawn[0]);
    assert.deepEqual(drawn, symbols.slice(first, first + drawn.length), `${label}: a run in order`);
    assert.ok(drawn.length < 200, `${label}: ${drawn.length} items drawn`);
    assert.equal(list.firstElementChild.className, 'symbol-list-spacer');
    assert.equal(list.lastElementChild.className, 'symbol-list-spacer');
    const [above, below] = spacers();
    assert.equal(above, sum(symbols.slice(0, first)), `${label}: above`);
    assert.equal(below, sum(symbols.slice(first + drawn.length)), `${label}: below`);
    // What is in view is drawn.
    assert.ok(above <= scroll && above + sum(drawn, heightOf) >= Math.min(scroll + env.window.innerHeight, sum(symbols)),
      label);
  };
  try {
    holdSymbols(symbols);
    renderSymbolList();
    await t.test('at the top', () => checkWindow('top'));
    for (const top of [9000, 21480, 21500, 30000, 39000, 60000]) {
      await t.test(`scrolled to ${top} px`, () => {
        scrollTo(top);
        checkWindow(`${top} px`);
      });
    }
    // As in the whole list, a symbol put in above the view moves the items
    // below it down a line: the spacer above keeps its height, the one below
    // takes the line, and the window shows the symbols a place further on.
    await t.test('a symbol put in above the window moves what is drawn down a line; a count in it is redrawn', () => {
      scrollTo(32000);
      const before = spacers();
      state.currentSettings = { max_alerts: 100000 };
      addAlert(makeAlert({ symbol: 'S0001A' }));
      addAlert(makeAlert({ symbol: 'S1500' }));
      state.currentSettings = null;
      symbols.splice(2, 0, 'S0001A');
      renderSymbolList();
      checkWindow('after arrivals');
      assert.deepEqual(spacers(), [before[0], before[1] + LINE]);
      assert.equal(list.querySelector('.symbol-item[data-symbol="S1500"] .symbol-count').textContent, '2');
    });
    await t.test('a search that leaves few symbols lists them all, without spacers', () => {
      const search = document.getElementById('symbol-search-input');
      search.value = 's19';
      search.dispatchEvent(new env.window.Event('input'));
      assert.deepEqual(listed(), symbols.filter((symbol) => symbol.startsWith('S19')));
      assert.equal(list.querySelectorAll('.symbol-list-spacer').length, 0);
      assert.equal(list.children.length, 100);
      search.value = '';
      search.dispatchEvent(new env.window.Event('input'));
      scrollTo(0);
      checkWindow('search emptied');
    });
    await t.test('a click on a drawn item selects its symbol', () => {
      scrollTo(21500);
      list.querySelector(`.symbol-item[data-symbol="${LONG}"] .symbol-name`).click();
      assert.deepEqual([...state.selectedSymbols], [LONG]);
      renderSymbolList();
      assert.equal(list.querySelector(`.symbol-item[data-symbol="${LONG}"]`).className, 'symbol-item selected');
    });
  } finally {
    proto.getBoundingClientRect = rect;
    delete list.scrollTop;
    state.selectedSymbols.clear();
    state.alerts = [];
    updateSymbolCounts();
    renderSymbolList();
    list.dispatchEvent(new env.window.Event('scroll'));
  }
});

test('statistics count muted and filtered alerts and unknown kinds, and buffered alerts only after resume', () => {
  const stat = (id) => document.getElementById(id).textContent;
  const all = () => ['hod', 'lod', 'vol', 'om', 'top', 'bot', 'sq', 'msq', 'total'].map((k) => stat(`stat-${k}-count`)).join(' ');
  state.mutedSymbols = new Set(['MUTE']);
  state.filters.tier_c = false;
  state.alerts = [
    makeAlert({ alert_type: 'hod_break' }),
    makeAlert({ alert_type: 'hod_break', symbol: 'MUTE' }),
    makeAlert({ alert_type: 'lod_break', tier_display: 'C' }),
    makeAlert({ alert_type: 'volume_acceleration' }),
    makeAlert({ alert_type: 'open_momentum' }),
    makeAlert({ alert_type: 'top_reversal' }),
    makeAlert({ alert_type: 'bottom_reversal' }),
    makeAlert({ alert_type: 'squeeze' }),
    makeAlert({ alert_type: 'micro_squeeze' }),
    makeAlert({ alert_type: 'gap_up' }),
  ];
  updateStats();
  assert.equal(all(), '2 1 1 1 1 1 1 1 10');

  togglePause();
  addAlert(makeAlert({ alert_type: 'squeeze' }));
  addAlert(makeAlert({ alert_type: 'squeeze' }));
  env.runFrames();
  updateStats();
  assert.equal(stat('stat-sq-count'), '1');
  assert.equal(stat('stat-total-count'), '10');
  togglePause();
  assert.equal(stat('stat-sq-count'), '3');
  assert.equal(stat('stat-total-count'), '12');
  state.mutedSymbols.clear();
  state.filters.tier_c = true;
});

test('the time range buttons set the age limit, which is not saved', () => {
  const buttons = Array.from(document.querySelectorAll('.time-btn'));
  state.currentSettings = { min_tier: 'C', max_alerts: 1000, audio_alerts: true };
  env.calls.length = 0;
  for (const [label, minutes] of [['1h', 60], ['5m', 5], ['15m', 15], ['All', 0]]) {
    const button = buttons.find((b) => b.textContent === label);
    button.click();
    assert.equal(state.timeRangeMinutes, minutes, label);
    assert.deepEqual(buttons.filter((b) => b.classList.contains('active')), [button]);
  }
  assert.deepEqual(env.calls, []);
  state.currentSettings = null;
});

test('filter controls set the filters and save the record with the filter keys put in', async (t) => {
  const FLAG_KEYS = {
    'filter-hod': 'show_hod_break', 'filter-lod': 'show_lod_break', 'filter-vol': 'show_volume_accel',
    'filter-om': 'show_open_momentum', 'filter-top': 'show_top_reversal', 'filter-bot': 'show_bottom_reversal',
    'filter-squeeze': 'show_squeeze', 'filter-msq': 'show_micro_squeeze', 'filter-tier-a': 'show_tier_a',
    'filter-tier-b': 'show_tier_b', 'filter-tier-c': 'show_tier_c',
  };
  const held = {
    websocket_url: '', api_key: 'secret-key', min_tier: 'B', max_alerts: 300, audio_alerts: false,
    show_hod_break: true, show_lod_break: true, show_volume_accel: true, show_top_reversal: true,
    show_bottom_reversal: true, show_squeeze: true, show_micro_squeeze: true, show_open_momentum: true,
    show_tier_a: true, show_tier_b: true, show_tier_c: true, float_color_scheme: 'stale', volume_color_scheme: 'stale',
    alert_sound: 'ding', sound_volume: 70, api_url: 'http://127.0.0.1:9', bottom_panes_height: 320,
    pattern_pane_ratio: 0.25, filter_news_by_symbol: true, filter_patterns_by_symbol: true, max_float_filter: 0,
    startup_alerts_limit: 10, startup_news_limit: 5, protocol: 'quic', quic_url: 'quic://127.0.0.1:9',
  };
  const allTrue = Object.fromEntries(Object.values(FLAG_KEYS).map((key) => [key, true]));
  const allFalse = Object.fromEntries(Object.values(FLAG_KEYS).map((key) => [key, false]));
  const click = (id) => () => document.getElementById(id).click();
  // Each case: what the user does, and the keys of the saved record that
  // differ from the held one (the colour schemes in effect are always sent).
  const cases = [
    { name: 'a kind box', act: click('filter-lod'), changed: { show_lod_break: false } },
    { name: 'a tier box', act: click('filter-tier-c'), changed: { show_tier_c: false } },
    { name: 'a float radio', act: click('filter-float-20m'), changed: { max_float_filter: 20000000 } },
    { name: 'the news Filter box', act: click('filter-news-by-symbol'), changed: { filter_news_by_symbol: false } },
    { name: 'the pattern Filter box', act: click('filter-patterns-by-symbol'), changed: { filter_patterns_by_symbol: false } },
    { name: 'Clear of the filters', act: click('filters-clear-btn'), before: () => click('filter-float-10m')(),
      changed: allFalse },
    { name: 'All of the filters', act: click('filters-all-btn'), before: () => click('filters-clear-btn')(),
      changed: {} },
    { name: "the banner's Clear", act: click('filter-banner-clear'), before: () => click('filter-float-50m')(),
      changed: {} },
  ];
  const schemes = { float_color_scheme: 'green-cyan-red', volume_color_scheme: 'orange-magenta' };
  env.answers.update_settings = null;
  for (const c of cases) {
    await t.test(c.name, async () => {
      click('filters-all-btn')();
      document.getElementById('filter-news-by-symbol').checked = true;
      document.getElementById('filter-patterns-by-symbol').checked = true;
      state.filterNewsBySymbol = state.filterPatternsBySymbol = true;
      state.currentSettings = Object.assign({}, held);
      if (c.before) c.before();
      await settle();
      state.currentSettings = Object.assign({}, held);
      env.calls.length = 0;
      c.act();
      await settle();
      const saves = env.calls.filter((call) => call.name === 'update_settings');
      assert.equal(saves.length, 1);
      const expected = Object.assign({}, held, allTrue, schemes, c.changed);
      assert.deepEqual(saves[0].args, { settings: expected });
      // The copy takes the record once the save succeeded.
      assert.deepEqual(state.currentSettings, expected);
    });
  }
  env.runFrames();
});

test('the float controls and the banner: a new float filter shows the banner again after a dismiss', async () => {
  state.currentSettings = null;
  state.alerts = [makeAlert({ float_shares: 30000000 }), makeAlert({ float_shares: 5000000 })];
  const banner = document.getElementById('active-filter-banner');
  document.getElementById('filter-float-20m').click();
  assert.equal(document.getElementById('filter-banner-text').textContent, 'Float ≤20M — 1 alert hidden');
  document.getElementById('filter-banner-dismiss').click();
  assert.ok(banner.classList.contains('hidden'));
  document.getElementById('filter-float-10m').click();
  assert.equal(state.filters.max_float, 10000000);
  assert.ok(!banner.classList.contains('hidden'));
  // All switches the float filter off and ticks OFF; the banner hides.
  document.getElementById('filters-all-btn').click();
  assert.equal(state.filters.max_float, 0);
  assert.ok(document.getElementById('filter-float-off').checked);
  assert.ok(banner.classList.contains('hidden'));
});

test('filter changes before the settings were read save nothing and still apply', async () => {
  state.currentSettings = null;
  env.calls.length = 0;
  const lines = env.captureConsole(() => document.getElementById('filter-hod').click());
  await settle();
  assert.equal(state.filters.hod_break, false);
  assert.deepEqual(env.calls, []);
  assert.deepEqual(lines.map((l) => l.text), ['[DIAG] filterHodCheckbox change fired']);
  document.getElementById('filter-hod').click();
});

test('a failed filter save is logged and the page keeps the new filter state', async () => {
  const held = { min_tier: 'C', max_alerts: 1000, audio_alerts: true, show_bot: true };
  state.currentSettings = held;
  env.answers.update_settings = { reject: 'No space left on device (os error 28)' };
  const lines = await env.captureConsole(async () => {
    document.getElementById('filter-bot').click();
    await settle();
  });
  assert.deepEqual(lines.filter((l) => l.level === 'error').map((l) => l.text),
    ['Failed to save filter settings: No space left on device (os error 28)']);
  assert.equal(state.currentSettings, held);
  assert.equal(state.filters.bottom_reversal, false);
  env.answers.update_settings = null;
  state.currentSettings = null;
  document.getElementById('filter-bot').click();
});

test('the symbol list draws at most the first MAX_SHOWN_TEXT characters of a symbol', () => {
  state.alerts = [makeAlert({ symbol: LONG_TEXT })];
  updateSymbolCounts();
  renderSymbolList();
  const list = document.getElementById('symbol-list');
  assert.ok(longestShownText(list) <= LONGEST_CUT_SHOWN);
  assert.ok(list.querySelector('.symbol-name').textContent.endsWith('x...'));
  state.alerts = [];
  updateSymbolCounts();
  renderSymbolList();
});
