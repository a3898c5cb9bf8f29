// The symbol dossier and the context menu on their modules: the menu's
// entries and captions, when it closes, the watchlist entries' outcome
// captions, muting with the Unmute button, copying; the dossier's opening
// from the lookup box, its profile grid, the histories with
// their paging, failures shown in place, and answers that a newer request
// has overtaken, which are dropped.
import test from 'node:test';
import assert from 'node:assert/strict';
import { LONGEST_CUT_SHOWN, LONG_TEXT, ago, env, longestShownText, makeAlert } from '../support/page-env.mjs';

const { hideContextMenu, showContextMenu, wireContextMenuControls } = await import('../../../ui/page/context-menu.js');
const {
  isSymbolDossierOpen, closeSymbolDossier, openSymbolDossier, renderDossierAlerts, renderDossierNews,
  renderDossierProfile, wireDossierControls,
} = await import('../../../ui/page/dossier.js');
const { renderAlerts } = await import('../../../ui/page/alert-table.js');
const { updateSymbolCounts } = await import('../../../ui/page/sidebar.js');
const { state } = await import('../../../ui/page/state.js');
// The page's entry connects the areas to each other, as in the page.
await import('../../../ui/page/core.js');

const { document, window } = env;
const $ = (id) => document.getElementById(id);
const settle = async () => {
  for (let i = 0; i < 4; i++) await new Promise((resolve) => setImmediate(resolve));
};

// Node 20 has no navigator of its own: the clipboard the page writes to.
const clipboard = { writes: [], fail: null };
globalThis.navigator = {
  clipboard: {
    writeText(text) {
      if (clipboard.fail) return Promise.reject(clipboard.fail);
      clipboard.writes.push(text);
      return Promise.resolve();
    },
  },
};

wireDossierControls();
wireContextMenuControls();

function deferred() {
  const d = {};
  d.promise = new Promise((resolve, reject) => Object.assign(d, { resolve, reject }));
  return d;
}

// Answers that wait until the test gives them: the n-th call of the command
// gets the n-th answer, which the test can give before or after the call.
function gated(name) {
  const answers = [];
  const nth = (n) => {
    while (answers.length <= n) answers.push(deferred());
    return answers[n];
  };
  let asked = 0;
  env.answers[name] = () => nth(asked++).promise;
  return { nth, asked: () => asked };
}

const menu = $('context-menu');
const menuOpen = () => !menu.classList.contains('hidden');
const shown = (id) => $(id).style.display !== 'none';
const click = (node) => node.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
const calls = (name) => env.calls.filter((c) => c.name === name).map((c) => c.args);

// ---------- Context menu ----------

test('the menu opens at the pointer with the captions of the symbol', async (t) => {
  // Each case: muted symbols, held patterns' symbols, the symbol; the mute
  // caption and whether add and remove are offered.
  const cases = [
    { name: 'a plain symbol', muted: [], patterns: ['OTHER'], symbol: 'AAPL', mute: 'Mute Symbol', add: true, remove: false },
    { name: 'a muted symbol', muted: ['AAPL'], patterns: [], symbol: 'AAPL', mute: 'Unmute Symbol', add: true, remove: false },
    { name: 'a symbol with held patterns', muted: [], patterns: ['X', 'AAPL'], symbol: 'AAPL', mute: 'Mute Symbol', add: false, remove: true },
    { name: 'a pattern in another letter case does not count', muted: [], patterns: ['aapl'], symbol: 'AAPL', mute: 'Mute Symbol', add: true, remove: false },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      state.mutedSymbols = new Set(c.muted);
      state.patternAlerts = c.patterns.map((symbol) => ({ symbol, pattern_type: 'flag' }));
      showContextMenu(120, 340, c.symbol);
      assert.ok(menuOpen());
      assert.equal(state.contextMenuSymbol, c.symbol);
      assert.deepEqual([menu.style.left, menu.style.top], ['120px', '340px']);
      assert.equal($('ctx-mute').textContent, c.mute);
      assert.deepEqual([shown('ctx-add-pattern'), shown('ctx-remove-pattern')], [c.add, c.remove]);
    });
  }
  // Opening it again for another symbol moves and re-targets it.
  showContextMenu(5, 6, 'TSLA');
  assert.deepEqual([state.contextMenuSymbol, menu.style.left, menu.style.top], ['TSLA', '5px', '6px']);
  hideContextMenu();
  assert.deepEqual([menuOpen(), state.contextMenuSymbol], [false, null]);
  state.mutedSymbols = new Set();
  state.patternAlerts = [];
});

test('a click outside closes the menu and is logged; clicks inside, right clicks and keys do not close it', async () => {
  showContextMenu(10, 10, 'AAPL');
  const lines = env.captureConsole(() => {
    click(menu.querySelector('.context-menu-separator'));
    document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    $('symbol-list').dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true }));
    $('pattern-list').dispatchEvent(new window.Event('scroll'));
  });
  assert.ok(menuOpen());
  assert.deepEqual(lines.map((l) => l.text), ['[DIAG] document click: DIV#.context-menu-separator']);
  const outside = env.captureConsole(() => click($('clear-symbols-btn')));
  assert.ok(!menuOpen());
  assert.deepEqual(outside.map((l) => l.text), ['[DIAG] document click: BUTTON#clear-symbols-btn.btn btn-tiny']);
  const bare = document.createElement('p');
  document.body.appendChild(bare);
  assert.deepEqual(env.captureConsole(() => click(bare)).map((l) => l.text), ['[DIAG] document click: P#.']);
  bare.remove();
});

test('right clicks on list items open the menu for the item; elsewhere in the lists they do nothing', () => {
  state.alerts = [makeAlert({ symbol: 'SYMA' })];
  updateSymbolCounts();
  renderAlerts();
  const item = document.createElement('div');
  item.className = 'pattern-item';
  item.dataset.symbol = 'PATX';
  item.appendChild(document.createElement('span'));
  $('pattern-list').appendChild(item);
  const symbolItem = document.createElement('div');
  symbolItem.className = 'symbol-item';
  symbolItem.dataset.symbol = 'SYMA';
  symbolItem.appendChild(document.createElement('span'));
  $('symbol-list').appendChild(symbolItem);
  const rightClick = (target) => {
    const event = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 33, clientY: 44 });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };
  assert.equal(rightClick(item.firstChild), true);
  assert.deepEqual([menuOpen(), state.contextMenuSymbol, menu.style.left, menu.style.top], [true, 'PATX', '33px', '44px']);
  assert.equal(rightClick(symbolItem.firstChild), true);
  assert.equal(state.contextMenuSymbol, 'SYMA');
  hideContextMenu();
  assert.equal(rightClick($('pattern-list')), false);
  assert.equal(rightClick($('symbol-list')), false);
  assert.ok(!menuOpen());
  item.remove();
  symbolItem.remove();
});

test('the watchlist entries keep the menu open until the answer, show the outcome for a second, then close it', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const cases = [
    { entry: 'ctx-add-pattern', command: 'add_to_pattern_watchlist', caption: 'Add to Pattern Watchlist', patterns: [],
      answer: 'Added AAPL to pattern watchlist', done: 'Added!', log: { level: 'log', text: 'Added AAPL to pattern watchlist' } },
    { entry: 'ctx-add-pattern', command: 'add_to_pattern_watchlist', caption: 'Add to Pattern Watchlist', patterns: [],
      failure: 'API returned status 500 Internal Server Error: down', done: 'Failed!',
      log: { level: 'error', text: 'Failed to add symbol to pattern watchlist: API returned status 500 Internal Server Error: down' } },
    { entry: 'ctx-remove-pattern', command: 'remove_from_pattern_watchlist', caption: 'Remove from Pattern Watchlist',
      patterns: ['AAPL'], answer: 'Removed AAPL from pattern watchlist', done: 'Removed!',
      log: { level: 'log', text: 'Removed AAPL from pattern watchlist' } },
    { entry: 'ctx-remove-pattern', command: 'remove_from_pattern_watchlist', caption: 'Remove from Pattern Watchlist',
      patterns: ['AAPL'], failure: 'HTTP request failed: refused', done: 'Failed!',
      log: { level: 'error', text: 'Failed to remove symbol from pattern watchlist: HTTP request failed: refused' } },
  ];
  for (const c of cases) {
    await t.test(`${c.command} ${c.done}`, async () => {
      const waiting = gated(c.command);
      state.patternAlerts = c.patterns.map((symbol) => ({ symbol }));
      env.calls.length = 0;
      showContextMenu(1, 1, 'AAPL');
      const lines = await env.captureConsole(async () => {
        click($(c.entry));
        await settle();
        assert.deepEqual(calls(c.command), [{ symbol: 'AAPL' }]);
        assert.deepEqual([menuOpen(), $(c.entry).textContent], [true, c.caption]);
        if (c.failure) waiting.nth(0).reject(c.failure);
        else waiting.nth(0).resolve(c.answer);
        await settle();
      });
      assert.deepEqual(lines.filter((l) => !l.text.startsWith('[DIAG]') && !l.text.startsWith('(node:')), [c.log]);
      assert.deepEqual([menuOpen(), $(c.entry).textContent], [true, c.done]);
      t.mock.timers.tick(999);
      assert.ok(menuOpen());
      t.mock.timers.tick(1);
      assert.deepEqual([menuOpen(), $(c.entry).textContent, state.contextMenuSymbol], [false, c.caption, null]);
    });
  }

  await t.test('an answer after the menu was opened anew leaves the new menu alone', async () => {
    const waiting = gated('add_to_pattern_watchlist');
    state.patternAlerts = [];
    showContextMenu(1, 1, 'AAPL');
    click($('ctx-add-pattern'));
    await settle();
    // A click outside closes it earlier; then it opens for another symbol.
    click(document.body);
    showContextMenu(2, 2, 'TSLA');
    await env.captureConsole(async () => {
      waiting.nth(0).resolve('Added AAPL to pattern watchlist');
      await settle();
    });
    assert.deepEqual([menuOpen(), $('ctx-add-pattern').textContent], [true, 'Add to Pattern Watchlist']);
    t.mock.timers.tick(5000);
    assert.deepEqual([menuOpen(), state.contextMenuSymbol], [true, 'TSLA']);

    // The outcome shown, then a new opening within the second: the captions
    // are back and the pending close is off.
    click($('ctx-add-pattern'));
    await settle();
    await env.captureConsole(async () => {
      waiting.nth(1).resolve('Added TSLA to pattern watchlist');
      await settle();
    });
    assert.equal($('ctx-add-pattern').textContent, 'Added!');
    t.mock.timers.tick(500);
    showContextMenu(3, 3, 'MSFT');
    assert.equal($('ctx-add-pattern').textContent, 'Add to Pattern Watchlist');
    t.mock.timers.tick(5000);
    assert.deepEqual([menuOpen(), state.contextMenuSymbol], [true, 'MSFT']);
    hideContextMenu();
  });
});

test('the chart, copy and details entries act on the symbol and close the menu', async () => {
  env.answers.open_tradingview = null;
  env.answers.fetch_symbol_profile = { reject: 'not here' };
  env.calls.length = 0;
  showContextMenu(1, 1, 'AAPL');
  click($('ctx-tradingview'));
  assert.ok(!menuOpen());
  assert.deepEqual(calls('open_tradingview'), [{ symbol: 'AAPL' }]);

  // Copy closes the menu once the write has ended, also when it failed.
  showContextMenu(1, 1, 'COPYME');
  click($('ctx-copy'));
  assert.ok(menuOpen());
  await settle();
  assert.deepEqual([menuOpen(), clipboard.writes], [false, ['COPYME']]);
  clipboard.fail = new Error('denied');
  showContextMenu(1, 1, 'AGAIN');
  const lines = await env.captureConsole(async () => {
    click($('ctx-copy'));
    await settle();
  });
  clipboard.fail = null;
  assert.ok(!menuOpen());
  assert.deepEqual(lines.filter((l) => l.level === 'error').map((l) => l.text), ['Failed to copy symbol: Error: denied']);

  // An entry does nothing while no symbol is set.
  env.calls.length = 0;
  click($('ctx-tradingview'));
  click($('ctx-symbol-details'));
  await settle();
  assert.deepEqual(env.calls, []);

  showContextMenu(1, 1, 'dtl');
  await env.captureConsole(async () => {
    click($('ctx-symbol-details'));
    await settle();
  });
  assert.ok(!menuOpen());
  assert.deepEqual(calls('fetch_symbol_profile'), [{ symbol: 'DTL' }]);
  closeSymbolDossier();
});

test('muting hides the rows, marks the symbol and shows the Unmute button with the count', () => {
  // One time for all three, so that the table keeps their list order.
  const timestamp = ago(1000);
  state.alerts = ['MUTE', 'KEEP', 'MUTE'].map((symbol) => makeAlert({ symbol, timestamp }));
  state.selectedSymbols.clear();
  updateSymbolCounts();
  renderAlerts();
  const unmute = $('unmute-all-btn');
  const tableSymbols = () => Array.from(document.querySelectorAll('#alert-tbody tr.alert-row-1')).map((r) => r.dataset.symbol);
  const mutedItems = () => Array.from(document.querySelectorAll('#symbol-list .symbol-item.muted')).map((i) => i.dataset.symbol);
  assert.equal(unmute.style.display, 'none');

  showContextMenu(1, 1, 'MUTE');
  click($('ctx-mute'));
  assert.ok(!menuOpen());
  assert.deepEqual(tableSymbols(), ['KEEP']);
  assert.deepEqual(mutedItems(), ['MUTE']);
  assert.deepEqual([unmute.style.display, unmute.textContent], ['inline-block', 'Unmute (1)']);
  // Still held and counted.
  assert.equal(state.alerts.length, 3);
  assert.equal(document.querySelector('#symbol-list .symbol-item[data-symbol="MUTE"] .symbol-count').textContent, '2');

  showContextMenu(1, 1, 'KEEP');
  click($('ctx-mute'));
  assert.equal(unmute.textContent, 'Unmute (2)');
  assert.deepEqual(tableSymbols(), []);

  showContextMenu(1, 1, 'MUTE');
  assert.equal($('ctx-mute').textContent, 'Unmute Symbol');
  click($('ctx-mute'));
  assert.deepEqual([tableSymbols(), unmute.textContent], [['MUTE', 'MUTE'], 'Unmute (1)']);

  click(unmute);
  assert.deepEqual([state.mutedSymbols.size, unmute.style.display, mutedItems()], [0, 'none', []]);
  assert.deepEqual(tableSymbols(), ['MUTE', 'KEEP', 'MUTE']);
});

// ---------- Dossier ----------

const PROFILE = {
  company_name: 'Apple <b>Inc</b>', sector: 'Technology', industry: '', country: 'US', is_etf: 0,
  float_shares: 1500, shares_outstanding: 15000000000, market_cap: 2500000, shortable_shares: null,
  last_reverse_split: '2024-03-05T10:00:00Z', last_reverse_split_ratio: 10, total_alerts: 12345, total_news: 7,
  first_alert: '2024-01-02T09:30:00Z',
};

function profileItems() {
  return Array.from(document.querySelectorAll('#dossier-profile .dossier-profile-item')).map((item) => [
    item.querySelector('.dossier-label').textContent, item.querySelector('.dossier-value').textContent,
    item.classList.contains('dossier-profile-wide'),
  ]);
}

test('the profile grid holds its fourteen items in order, server text as text', () => {
  renderDossierProfile(PROFILE);
  assert.deepEqual(profileItems(), [
    ['Company', 'Apple <b>Inc</b>', true], ['Sector', 'Technology', false], ['Industry', '-', false],
    ['Country', 'US', false], ['ETF', 'No', false], ['Float', '1.5K', false], ['Shares Out', '15.00B', false],
    ['Market Cap', '$2.50M', false], ['Shortable', '-', false], ['R/S', '2024-03-05 10:00:00 (10:1)', false],
    ['Total Alerts', '12,345', false], ['Total News', '7', false], ['First Alert', '2024-01-02 09:30:00', false],
    ['Last Alert', '-', false],
  ]);
  assert.equal(document.querySelectorAll('#dossier-profile b').length, 0);

  const values = (profile) => {
    renderDossierProfile(profile);
    return Object.fromEntries(profileItems().map(([label, value]) => [label, value]));
  };
  const base = { total_alerts: 0, total_news: 0 };
  const bare = values(base);
  assert.deepEqual([bare.Company, bare.ETF, bare.Float, bare['Market Cap'], bare['R/S'], bare['First Alert']],
    ['-', 'No', '-', '-', '-', '-']);
  const other = values(Object.assign({}, base, { is_etf: true, market_cap: 0, float_shares: 500, last_reverse_split: '2023-07-01T00:00:00Z' }));
  assert.deepEqual([other.ETF, other['Market Cap'], other.Float, other['R/S']], ['Yes', '-', '500', '2023-07-01 00:00:00']);

  // A profile without its counts cannot be drawn; the grid keeps what it showed.
  for (const broken of [{ total_news: 1 }, { total_alerts: '5', total_news: 1 }, null]) {
    assert.throws(() => renderDossierProfile(broken));
  }
  assert.equal(profileItems().length, 14);
});

function alertPage(page, pages, alerts, total = 120) {
  return { page, pages, total, alerts };
}
const ALERT = { timestamp: '2024-01-15T14:30:00Z', alert_type: 'hod_break', price: 4.5, percent_move: 12.34, quality_tier: 'A' };

function historyRows() {
  return Array.from(document.querySelectorAll('#dossier-alerts .dossier-alert-item')).map((row) =>
    Array.from(row.children).map((cell) => `${cell.className}|${cell.textContent}`).join(' / '));
}

test('alert history rows show time, kind, price with move and tier, and the count and Load More follow the page', () => {
  renderDossierAlerts(alertPage(1, 3, [
    ALERT,
    { timestamp: 'bad', alert_type: 'odd_kind', price: 0.123, percent_move: -2.345, quality_tier: 'b' },
    { timestamp: '2024-01-15T14:31:00Z', alert_type: 'micro_squeeze', price: 10, percent_move: 0, quality_tier: 'C c' },
  ]), false);
  assert.deepEqual(historyRows(), [
    'dossier-alert-time|2024-01-15 14:30:00 / type-badge type-hod|HOD Break / dossier-alert-price|$4.50 +12.3% / tier-badge tier-a|A',
    'dossier-alert-time| / type-badge|odd_kind / dossier-alert-price|$0.12 -2.3% / tier-badge tier-b|b',
    'dossier-alert-time|2024-01-15 14:31:00 / type-badge type-msq|μSQZ / dossier-alert-price|$10.00 +0.0% / tier-badge|C c',
  ]);
  const moves = Array.from(document.querySelectorAll('#dossier-alerts .move')).map((m) => m.className);
  assert.deepEqual(moves, ['move positive', 'move negative', 'move positive']);
  assert.equal($('dossier-alert-count').textContent, '(120)');
  assert.ok(shown('dossier-load-more-alerts'));

  renderDossierAlerts(alertPage(3, 3, [ALERT]), true);
  assert.equal(historyRows().length, 4);
  assert.ok(!shown('dossier-load-more-alerts'));
  renderDossierAlerts(alertPage(1, 1, [ALERT], 1), false);
  assert.deepEqual([historyRows().length, $('dossier-alert-count').textContent], [1, '(1)']);

  // An item the row cannot show throws before the list is touched.
  for (const bad of [{ price: '4.5' }, { percent_move: null }, { quality_tier: 1 }]) {
    assert.throws(() => renderDossierAlerts(alertPage(2, 3, [ALERT, Object.assign({}, ALERT, bad)]), true));
  }
  assert.throws(() => renderDossierAlerts({ page: 2, pages: 3, total: 5 }, true), /alerts list/);
  assert.equal(historyRows().length, 1);
});

// Answers for one symbol's dossier.
function answerDossier(symbol, { alertPages = 1, newsPages = 1 } = {}) {
  env.answers.fetch_symbol_profile = Object.assign({ symbol }, PROFILE);
  env.answers.fetch_symbol_alerts = (args) => alertPage(args.page, alertPages,
    [Object.assign({}, ALERT, { price: args.page })], 50 * alertPages);
  env.answers.fetch_symbol_news = (args) => ({
    page: args.page, pages: newsPages, total: 3,
    articles: [{ article_id: `"id-${args.page}"`, timestamp: '2024-01-15T14:30:00Z', source: 'unknown wire', headline: '<i>Big</i> news' }],
  });
}

const dossierState = () => ({
  open: isSymbolDossierOpen(),
  title: $('dossier-symbol-title').textContent,
  loading: shown('dossier-loading') ? $('dossier-loading').textContent : null,
  content: shown('dossier-content'),
});

test('the lookup box opens the dossier of the typed symbol, which loads profile, alerts and news in turn', async () => {
  answerDossier('AAPL', { alertPages: 3 });
  const input = $('dossier-search-input');
  const enter = () => {
    const event = new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    input.dispatchEvent(event);
    return event.defaultPrevented;
  };
  env.calls.length = 0;
  // Blank: nothing happens.
  input.value = '   ';
  assert.equal(enter(), true);
  assert.deepEqual([env.calls, input.value, dossierState().open], [[], '   ', false]);

  input.value = '  aapl ';
  input.focus();
  const gate = gated('fetch_symbol_profile');
  enter();
  assert.deepEqual([input.value, document.activeElement === input], ['', false]);
  assert.deepEqual(dossierState(), { open: true, title: 'AAPL', loading: 'Loading...', content: false });
  gate.nth(0).resolve(Object.assign({}, PROFILE));
  await settle();
  assert.deepEqual(env.calls.map((c) => [c.name, c.args]), [
    ['fetch_symbol_profile', { symbol: 'AAPL' }],
    ['fetch_symbol_alerts', { symbol: 'AAPL', page: 1, perPage: 50 }],
    ['fetch_symbol_news', { symbol: 'AAPL', page: 1, perPage: 50 }],
  ]);
  assert.deepEqual(dossierState(), { open: true, title: 'AAPL', loading: null, content: true });
  assert.equal(profileItems().length, 14);
  assert.equal($('dossier-alert-count').textContent, '(150)');
  assert.ok(shown('dossier-load-more-alerts'));
  assert.ok(!shown('dossier-load-more-news'));
  // The news item: its id as an attribute, the source unchanged in a plain
  // badge, the headline as text.
  const item = document.querySelector('#dossier-news .dossier-news-item');
  assert.equal(item.getAttribute('data-article-id'), '"id-1"');
  assert.equal(item.querySelector('.news-source-badge').className, 'news-source-badge');
  assert.deepEqual([item.querySelector('.news-source-badge').textContent, item.querySelector('.dossier-news-time').textContent,
    item.querySelector('.dossier-news-headline').textContent], ['unknown wire', '2024-01-15 14:30:00', '<i>Big</i> news']);
  assert.equal(item.querySelectorAll('i').length, 0);

  // Load More asks for the next page until the last one is shown.
  env.calls.length = 0;
  click($('dossier-load-more-alerts'));
  await settle();
  click($('dossier-load-more-alerts'));
  await settle();
  assert.deepEqual(calls('fetch_symbol_alerts').map((a) => a.page), [2, 3]);
  assert.deepEqual(Array.from(document.querySelectorAll('#dossier-alerts .dossier-alert-price')).map((p) => p.firstChild.textContent),
    ['$1.00 ', '$2.00 ', '$3.00 ']);
  assert.ok(!shown('dossier-load-more-alerts'));
  env.calls.length = 0;
  click($('dossier-load-more-alerts'));
  click($('dossier-load-more-news'));
  await settle();
  assert.deepEqual(env.calls, []);

  // Closing slides it out and keeps the lists; Load More then does nothing.
  click($('dossier-close'));
  assert.deepEqual([dossierState().open, historyRows().length], [false, 3]);
});

test('a failed load shows its text in place of the content; opening again shows Loading...', async (t) => {
  const cases = [
    { name: 'the profile command fails', setup: () => { env.answers.fetch_symbol_profile = { reject: 'API returned status 404 Not Found' }; },
      text: 'Failed to load: API returned status 404 Not Found', asked: ['fetch_symbol_profile'] },
    { name: 'the news command fails after two sections were filled',
      setup: () => { env.answers.fetch_symbol_news = { reject: 'HTTP request failed: timed out' }; },
      text: 'Failed to load: HTTP request failed: timed out', asked: ['fetch_symbol_profile', 'fetch_symbol_alerts', 'fetch_symbol_news'] },
    { name: 'an alert page without its list', setup: () => { env.answers.fetch_symbol_alerts = { page: 1, pages: 1, total: 0 }; },
      text: 'Failed to load: the alerts page has no alerts list', asked: ['fetch_symbol_profile', 'fetch_symbol_alerts'] },
    { name: 'a profile without counts', setup: () => { env.answers.fetch_symbol_profile = { company_name: 'X' }; },
      text: 'Failed to load: the profile has no total_alerts count', asked: ['fetch_symbol_profile'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      answerDossier('FAIL');
      c.setup();
      env.calls.length = 0;
      const lines = await env.captureConsole(async () => {
        openSymbolDossier('fail');
        await settle();
      });
      assert.deepEqual(dossierState(), { open: true, title: 'FAIL', loading: c.text, content: false });
      assert.deepEqual(env.calls.map((call) => call.name), c.asked);
      const errors = lines.filter((l) => l.level === 'error');
      assert.equal(errors.length, 1);
      assert.ok(errors[0].text.startsWith('Failed to load dossier: '), errors[0].text);
    });
  }
  answerDossier('OK');
  const gate = gated('fetch_symbol_profile');
  openSymbolDossier('ok');
  assert.deepEqual(dossierState(), { open: true, title: 'OK', loading: 'Loading...', content: false });
  gate.nth(0).resolve(PROFILE);
  await settle();
  assert.deepEqual(dossierState(), { open: true, title: 'OK', loading: null, content: true });
  // Absent, empty and blank symbols are ignored.
  env.calls.length = 0;
  for (const nothing of [undefined, null, '', ' \t ']) openSymbolDossier(nothing);
  assert.deepEqual([env.calls, dossierState().title], [[], 'OK']);
  closeSymbolDossier();
});

test('a failed Load More is only logged, and the next one asks for the page after it', async () => {
  answerDossier('PAGE', { alertPages: 4 });
  openSymbolDossier('page');
  await settle();
  env.answers.fetch_symbol_alerts = { reject: 'API returned status 502 Bad Gateway' };
  let lines = await env.captureConsole(async () => {
    click($('dossier-load-more-alerts'));
    await settle();
  });
  assert.deepEqual(lines.filter((l) => l.level === 'error').map((l) => l.text), ['Failed to load more alerts: API returned status 502 Bad Gateway']);
  // A page 2 whose items cannot be drawn: its numbers are taken, its rows not.
  env.answers.fetch_symbol_alerts = (args) => alertPage(args.page, 4, [{ price: 'x' }]);
  lines = await env.captureConsole(async () => {
    click($('dossier-load-more-alerts'));
    await settle();
  });
  assert.equal(lines.filter((l) => l.level === 'error').length, 1);
  assert.ok(lines.find((l) => l.level === 'error').text.startsWith('Failed to load more alerts: Error: an alert of the history has no price number'));
  answerDossier('PAGE', { alertPages: 4 });
  env.calls.length = 0;
  click($('dossier-load-more-alerts'));
  await settle();
  assert.deepEqual(calls('fetch_symbol_alerts'), [{ symbol: 'PAGE', page: 3, perPage: 50 }]);
  assert.equal(historyRows().length, 2);
  assert.equal(dossierState().loading, null);
  closeSymbolDossier();
});

test('answers that a newer request overtook are dropped', async (t) => {
  await t.test('a dossier for an earlier symbol never fills the newer one', async () => {
    answerDossier('ANY');
    const profiles = gated('fetch_symbol_profile');
    openSymbolDossier('OLD');
    openSymbolDossier('NEW');
    profiles.nth(1).resolve(Object.assign({}, PROFILE, { company_name: 'New Corp' }));
    await settle();
    profiles.nth(0).resolve(Object.assign({}, PROFILE, { company_name: 'Old Corp' }));
    await settle();
    assert.deepEqual(dossierState(), { open: true, title: 'NEW', loading: null, content: true });
    assert.deepEqual(profileItems()[0].slice(0, 2), ['Company', 'New Corp']);
    assert.deepEqual(calls('fetch_symbol_alerts').map((a) => a.symbol).slice(-1), ['NEW']);
    assert.ok(!calls('fetch_symbol_alerts').some((a) => a.symbol === 'OLD'));
  });

  await t.test('a late failure of an earlier opening leaves the newer one loading', async () => {
    answerDossier('ANY');
    const profiles = gated('fetch_symbol_profile');
    openSymbolDossier('FIRST');
    openSymbolDossier('SECOND');
    const lines = await env.captureConsole(async () => {
      profiles.nth(0).reject('API returned status 404 Not Found');
      await settle();
    });
    assert.deepEqual(lines.filter((l) => l.level === 'error'), []);
    assert.deepEqual(dossierState(), { open: true, title: 'SECOND', loading: 'Loading...', content: false });
    profiles.nth(1).resolve(PROFILE);
    await settle();
    assert.equal(dossierState().content, true);
  });

  await t.test('a second Load More of the same page appends it once, whichever answer comes first', async () => {
    for (const firstAnswered of [0, 1]) {
      answerDossier('TWICE', { alertPages: 3 });
      openSymbolDossier('TWICE');
      await settle();
      const pages = gated('fetch_symbol_alerts');
      click($('dossier-load-more-alerts'));
      click($('dossier-load-more-alerts'));
      await settle();
      assert.equal(pages.asked(), 2);
      assert.deepEqual(calls('fetch_symbol_alerts').slice(-2).map((a) => a.page), [2, 2]);
      pages.nth(firstAnswered).resolve(alertPage(2, 3, [ALERT, ALERT]));
      await settle();
      pages.nth(1 - firstAnswered).resolve(alertPage(2, 3, [ALERT, ALERT]));
      await settle();
      assert.equal(historyRows().length, 3, `answer ${firstAnswered} first`);
      assert.ok(shown('dossier-load-more-alerts'));
    }
  });

  await t.test('a Load More answered after the panel was reopened or closed is dropped', async () => {
    answerDossier('MORE', { alertPages: 3 });
    openSymbolDossier('MORE');
    await settle();
    const pages = gated('fetch_symbol_alerts');
    click($('dossier-load-more-alerts'));
    await settle();
    answerDossier('NEXT', { alertPages: 3 });
    openSymbolDossier('NEXT');
    await settle();
    pages.nth(0).resolve(alertPage(2, 3, [ALERT, ALERT, ALERT]));
    await settle();
    assert.deepEqual([dossierState().title, historyRows().length], ['NEXT', 1]);

    const later = gated('fetch_symbol_alerts');
    click($('dossier-load-more-alerts'));
    await settle();
    closeSymbolDossier();
    later.nth(0).resolve(alertPage(2, 3, [ALERT]));
    await settle();
    assert.equal(historyRows().length, 1);
  });
});

// Every server text of the profile, the history pages and a failure 100 KB
// long: the panel draws the first MAX_SHOWN_TEXT characters of each.
test('the dossier draws at most the first MAX_SHOWN_TEXT characters of a text', async () => {
  const panel = $('dossier-panel');
  renderDossierProfile({
    company_name: LONG_TEXT, sector: LONG_TEXT, industry: LONG_TEXT, country: LONG_TEXT, last_reverse_split: '2024-03-05T10:00:00Z',
    last_reverse_split_ratio: LONG_TEXT, total_alerts: 1, total_news: 1,
  });
  renderDossierAlerts({ page: 1, pages: 1, total: LONG_TEXT, alerts: [
    { timestamp: LONG_TEXT, alert_type: LONG_TEXT, price: 1, percent_move: 1, quality_tier: LONG_TEXT },
  ] }, false);
  renderDossierNews({ page: 1, pages: 1, total: 1, articles: [
    { article_id: 'a', timestamp: LONG_TEXT, source: LONG_TEXT, headline: LONG_TEXT },
  ] }, false);
  assert.ok(longestShownText(panel) <= LONGEST_CUT_SHOWN);
  assert.ok(document.querySelector('#dossier-profile .dossier-value').textContent.endsWith('x...'));
  assert.ok(document.querySelector('#dossier-news .dossier-news-headline').textContent.endsWith('x...'));

  answerDossier('LONG');
  env.answers.fetch_symbol_profile = { reject: LONG_TEXT };
  await env.captureConsole(async () => {
    openSymbolDossier('long');
    await settle();
  });
  assert.ok(longestShownText(panel) <= LONGEST_CUT_SHOWN);
  assert.ok($('dossier-loading').textContent.endsWith('x...'));
  closeSymbolDossier();
});
