// The pattern pane on its module: the cap, what each item shows, the Filter
// box with the selection, and the chart and context menu of a click and a
// right click.
import test from 'node:test';
import assert from 'node:assert/strict';
import { LONGEST_CUT_SHOWN, LONG_TEXT, env, longestShownText } from '../support/page-env.mjs';

const { addPatternAlert, renderPatternList, setPatternConnectionStatus, wirePatternControls } =
  await import('../../../ui/page/patterns.js');
const { wireContextMenuControls } = await import('../../../ui/page/context-menu.js');
const { state } = await import('../../../ui/page/state.js');
// The page's entry connects the areas to each other, as in the page.
await import('../../../ui/page/core.js');

const { document, window } = env;
const $ = (id) => document.getElementById(id);
const settle = () => new Promise((resolve) => setImmediate(resolve));
// The arrival flash steps by the page clock, which only the tests move: the
// last flash ends once the clock has moved past it.
test.after(() => { env.clock.now += 10000; });

wirePatternControls();
wireContextMenuControls();

const list = $('pattern-list');
const filterBox = $('filter-patterns-by-symbol');
const shownSymbols = () => Array.from(list.querySelectorAll('.pattern-item')).map((item) => item.dataset.symbol);

function pattern(overrides = {}) {
  return Object.assign({
    symbol: 'PATT', pattern_type: 'bull_flag', direction: 'long', entry_price: 12.5, stop_loss: null, target: null,
    tier: 'A', confidence: 0.7, timestamp: '2024-03-05T14:30:09Z', timeframe: null, notes: null,
  }, overrides);
}

test('an item shows the pattern\'s fields as text, in their formats', async (t) => {
  const parts = (item) => Array.from(item.children).map((child) => [child.className, child.textContent]);
  const cases = [
    { name: 'a long tier-A pattern', fields: {}, shown: [
      ['pattern-symbol', 'PATT'], ['pattern-direction long', '▲'], ['pattern-type', 'bull flag'], ['pattern-price', '@$12.50'],
      ['pattern-tier tier-a', 'A'], ['pattern-time', '14:30:09']] },
    { name: 'underscores become blanks; LONG in any case', fields: { pattern_type: 'bull_flag_break', direction: 'LONG' },
      type: 'bull flag break', direction: ['pattern-direction long', '▲'] },
    { name: 'an empty pattern name', fields: { pattern_type: '' }, type: 'unknown' },
    { name: 'short', fields: { direction: 'Short' }, direction: ['pattern-direction short', '▼'] },
    { name: 'an unlisted direction', fields: { direction: 'flat' }, direction: ['pattern-direction neutral', '●'] },
    { name: 'tier b', fields: { tier: 'b' }, tier: ['pattern-tier tier-b', 'B'] },
    { name: 'tier fade', fields: { tier: 'fade' }, tier: ['pattern-tier tier-fade', 'F'] },
    { name: 'an empty tier', fields: { tier: '' }, tier: ['pattern-tier tier-c', 'C'] },
    { name: 'an unlisted tier shows its letter in the C colours', fields: { tier: 'A+' }, tier: ['pattern-tier tier-c', 'A'] },
    { name: 'prices to two decimals', fields: { entry_price: 3.456 }, price: '@$3.46' },
    { name: 'a whole price', fields: { entry_price: 12 }, price: '@$12.00' },
    { name: 'markup is text, in the item and its data-symbol', fields: { symbol: '<b>X"Y</b>', pattern_type: '<i>f</i>' },
      symbol: '<b>X"Y</b>', type: '<i>f</i>' },
    { name: 'an unreadable time and price', fields: { timestamp: 'soon', entry_price: null }, time: '', price: '@$-' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      state.patternAlerts = [pattern(c.fields)];
      renderPatternList(false);
      const item = list.querySelector('.pattern-item');
      const got = parts(item);
      if (c.shown) assert.deepEqual(got, c.shown);
      const byClass = (prefix) => got.find(([className]) => className.startsWith(prefix));
      if (c.type !== undefined) assert.equal(byClass('pattern-type')[1], c.type);
      if (c.direction) assert.deepEqual(byClass('pattern-direction'), c.direction);
      if (c.tier) assert.deepEqual(byClass('pattern-tier'), c.tier);
      if (c.price !== undefined) assert.equal(byClass('pattern-price')[1], c.price);
      if (c.time !== undefined) assert.equal(byClass('pattern-time')[1], c.time);
      if (c.symbol !== undefined) {
        assert.deepEqual([item.dataset.symbol, byClass('pattern-symbol')[1]], [c.symbol, c.symbol]);
        assert.equal(list.querySelectorAll('b, i').length, 0);
      }
      assert.equal(item.className, 'pattern-item');
    });
  }
});

test('the pane keeps the 100 newest; arrivals are drawn at the next frame with the first marked', () => {
  state.patternAlerts = [];
  state.selectedSymbols.clear();
  renderPatternList(false);
  for (let i = 0; i < 101; i++) addPatternAlert(pattern({ symbol: `P${i}` }));
  assert.equal(state.patternAlerts.length, 100);
  assert.deepEqual([state.patternAlerts[0].symbol, state.patternAlerts[99].symbol], ['P100', 'P1']);
  assert.equal(list.children.length, 0);
  assert.equal(env.runFrames(), 1);
  const items = list.querySelectorAll('.pattern-item');
  assert.equal(items.length, 100);
  assert.deepEqual([items[0].className, items[1].className], ['pattern-item new-row', 'pattern-item']);

  // The next arrival goes in front: the items below stay as they were, the
  // oldest leaves, and only the new one flashes.
  addPatternAlert(pattern({ symbol: 'NEXT' }));
  env.runFrames();
  const after = list.querySelectorAll('.pattern-item');
  assert.equal(after.length, 100);
  assert.equal(after[0].dataset.symbol, 'NEXT');
  assert.ok(Array.from(after).slice(1).every((item, i) => item === items[i]), 'the items below are kept');
  assert.deepEqual(Array.from(after).filter((item) => item.classList.contains('new-row')), [after[0]]);
  renderPatternList(false);
});

test('the Filter box narrows the pane to the selected symbols', async (t) => {
  const cases = [
    { name: 'Filter on, symbols selected: only theirs, matched exactly', filter: true, selected: ['AAA', 'CCC'], shown: ['AAA', 'CCC', 'AAA'] },
    { name: 'Filter off: all', filter: false, selected: ['AAA'], shown: ['AAA', 'BBB', 'CCC', 'aaa', 'AAA'] },
    { name: 'Filter on, nothing selected: all', filter: true, selected: [], shown: ['AAA', 'BBB', 'CCC', 'aaa', 'AAA'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      state.patternAlerts = ['AAA', 'BBB', 'CCC', 'aaa', 'AAA'].map((symbol) => pattern({ symbol }));
      state.selectedSymbols = new Set(c.selected);
      // The box's change draws the pane at once.
      filterBox.checked = c.filter;
      filterBox.dispatchEvent(new window.Event('change'));
      assert.equal(state.filterPatternsBySymbol, c.filter);
      assert.deepEqual(shownSymbols(), c.shown);
    });
  }
  state.selectedSymbols.clear();
  filterBox.checked = true;
  filterBox.dispatchEvent(new window.Event('change'));
});

test('a click opens the chart of the item\'s symbol; a right click its context menu', async () => {
  state.patternAlerts = [pattern({ symbol: 'ONE' }), pattern({ symbol: 'TWO' })];
  renderPatternList(false);
  env.answers.open_tradingview = null;
  env.calls.length = 0;
  list.querySelectorAll('.pattern-item')[1].querySelector('.pattern-type')
    .dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  await settle();
  assert.deepEqual(env.calls, [{ name: 'open_tradingview', args: { symbol: 'TWO' } }]);

  const menu = $('context-menu');
  const right = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 70 });
  list.querySelector('.pattern-item .pattern-price').dispatchEvent(right);
  assert.equal(right.defaultPrevented, true);
  assert.deepEqual([menu.classList.contains('hidden'), menu.style.left, menu.style.top, state.contextMenuSymbol],
    [false, '40px', '70px', 'ONE']);

  // Outside the items neither acts.
  menu.classList.add('hidden');
  env.calls.length = 0;
  list.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  const outside = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  list.dispatchEvent(outside);
  await settle();
  assert.deepEqual([env.calls, outside.defaultPrevented, menu.classList.contains('hidden')], [[], false, true]);
});

test('the connection badge', () => {
  const badge = $('pattern-connection-status');
  for (const [value, text, className] of [[true, 'Connected', 'status connected small'],
    [false, 'Disconnected', 'status disconnected small'], ['true', 'Disconnected', 'status disconnected small']]) {
    setPatternConnectionStatus(value);
    assert.deepEqual([badge.textContent, badge.className], [text, className], String(value));
  }
});

test('an item draws at most the first MAX_SHOWN_TEXT characters of a text', () => {
  state.patternAlerts = [pattern({ symbol: LONG_TEXT, pattern_type: LONG_TEXT, direction: LONG_TEXT, tier: LONG_TEXT })];
  renderPatternList(false);
  const item = list.querySelector('.pattern-item');
  assert.ok(longestShownText(item) <= LONGEST_CUT_SHOWN);
  assert.ok(item.querySelector('.pattern-symbol').textContent.endsWith('x...'));
  state.patternAlerts = [];
  renderPatternList(false);
});
