// The news pane on its module: news contexts (the cache with its one-hour
// window, the patch of held alerts, contract news), the live list with its
// cap and pause, the displayed-list rules, selection by mouse and keys, the
// source tables, the article dialog with its fallbacks and sanitised
// content, and answers that a newer request superseded.
import test from 'node:test';
import assert from 'node:assert/strict';
import { LONGEST_CUT_SHOWN, LONG_TEXT, env, longestShownText, makeAlert } from '../support/page-env.mjs';

const news = await import('../../../ui/page/news.js');
const { addAlert, togglePause: toggleAlertPause, wireTableControls } = await import('../../../ui/page/alert-table.js');
const { clearSymbolSelection, wireSidebarControls } = await import('../../../ui/page/sidebar.js');
const { setupKeyboardShortcuts } = await import('../../../ui/page/keyboard.js');
const { state } = await import('../../../ui/page/state.js');
// The page's entry connects the areas to each other, as in the page.
await import('../../../ui/page/core.js');

const {
  addNewsArticle, applyCachedNewsContext, fetchSymbolNews, findNewsArticle, getNewsSourceClass, getShortSourceName,
  handleNewsContext, openNewsModal, providerCodeToSource, renderNewsList, wireNewsControls,
} = news;
const { document, window } = env;
const $ = (id) => document.getElementById(id);
const settle = () => new Promise((resolve) => setImmediate(resolve));
// The arrival flash steps by the page clock, which only the tests move: the
// last flash ends once the clock has moved past it.
test.after(() => { env.clock.now += 10000; });

wireTableControls();
wireSidebarControls();
wireNewsControls();
setupKeyboardShortcuts();

// jsdom has no layout: the items brought into view are recorded.
const scrolled = [];
window.Element.prototype.scrollIntoView = function scrollIntoView(options) {
  scrolled.push([this.dataset.articleId, options]);
};

const newsList = $('news-list');
const pauseBox = $('pause-news');
const filterBox = $('filter-news-by-symbol');
const pauseLabel = () => pauseBox.nextElementSibling.textContent;
const itemIds = () => Array.from(newsList.querySelectorAll('.news-item')).map((item) => item.dataset.articleId);

function article(id, overrides = {}) {
  return Object.assign({
    article_id: id, source: 'benzinga', symbols: ['AAPL'], headline: `Headline ${id}`, summary: null, url: null,
    author: null, timestamp: '2024-03-05T14:30:00Z', created_at: null,
  }, overrides);
}

// Back to an empty pane, unpaused, nothing selected.
function resetPane() {
  state.newsArticles = [];
  state.pausedNewsArticles = [];
  state.symbolNewsArticles = [];
  state.selectedSymbols.clear();
  state.selectedNewsItem = null;
  state.isLoadingSymbolNews = false;
  state.filterNewsBySymbol = true;
  filterBox.checked = true;
  if (pauseBox.checked) {
    pauseBox.checked = false;
    pauseBox.dispatchEvent(new window.Event('change'));
  }
  state.newsContextCache.clear();
  state.alerts = [];
  env.runFrames();
  env.calls.length = 0;
}

function context(overrides = {}) {
  return Object.assign({
    symbol: 'NEWZ',
    timestamp: '2024-03-05T14:00:00Z',
    has_breaking_news: true,
    articles: [],
    lookback_minutes: 30,
    keywords: ['FDA'],
    news_sentiment: 0.6,
  }, overrides);
}

test('news contexts: only breaking news for a symbol is kept, and it patches the held alerts', async (t) => {
  const cases = [
    { name: 'no breaking news, even with articles', ctx: context({ has_breaking_news: false,
      articles: [{ provider: 'BZ', article_id: 'c1', headline: 'H', article_time: '2024-03-05T14:01:00Z', matched_keywords: [] }] }),
    cached: null, patched: false, items: [] },
    { name: 'an empty symbol', ctx: context({ symbol: '' }), cached: null, patched: false, items: [] },
    { name: 'no symbol at all', ctx: context({ symbol: null }), cached: null, patched: false, items: [] },
    { name: 'no articles: a stand-in headline with the context time', ctx: context(),
      cached: { headline: 'Breaking news available', article_time: '2024-03-05T14:00:00Z', keywords: ['FDA'], news_sentiment: 0.6 },
      patched: { has_breaking_news: true, news_headline: 'Breaking news available', latest_news_ts: '2024-03-05T14:00:00Z',
        breaking_news_keywords: ['FDA'], news_sentiment: 0.6 },
      items: [] },
    { name: 'the first article as received gives the headline, and a null sentiment keeps the alert\'s own',
      ctx: context({ news_sentiment: null, keywords: undefined, articles: [
        { provider: 'BZ', article_id: 'late', headline: 'Later one', article_time: '2024-03-05T14:09:00Z', matched_keywords: [] },
        { provider: 'FLY', article_id: 'early', headline: 'Earlier one', article_time: '2024-03-05T14:01:00Z', matched_keywords: [] },
      ] }),
      cached: { headline: 'Later one', article_time: '2024-03-05T14:09:00Z', keywords: [], news_sentiment: null },
      patched: { has_breaking_news: true, news_headline: 'Later one', latest_news_ts: '2024-03-05T14:09:00Z',
        breaking_news_keywords: [], news_sentiment: -0.4 },
      items: ['late', 'early'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      resetPane();
      const held = makeAlert({ symbol: 'NEWZ', news_sentiment: -0.4 });
      const other = makeAlert({ symbol: 'OTHER' });
      const waiting = makeAlert({ symbol: 'NEWZ' });
      state.alerts = [held, other];
      state.pausedAlerts = [waiting];
      handleNewsContext(c.ctx);
      const entry = state.newsContextCache.get('NEWZ') ?? null;
      if (c.cached === null) {
        assert.equal(state.newsContextCache.size, 0);
      } else {
        const { received_at: receivedAt, ...rest } = entry;
        assert.deepEqual(rest, c.cached);
        assert.ok(Math.abs(receivedAt - Date.now()) < 1000);
      }
      if (c.patched) {
        for (const [key, value] of Object.entries(c.patched)) assert.deepEqual(held[key], value, key);
      } else {
        assert.equal(held.has_breaking_news, false);
        assert.equal(held.news_headline, undefined);
      }
      // Neither another symbol's alert nor one waiting in the table's pause buffer.
      assert.equal(other.has_breaking_news, false);
      assert.equal(waiting.has_breaking_news, false);
      env.runFrames();
      assert.deepEqual(itemIds(), c.items);
      state.pausedAlerts = [];
    });
  }
});

test('a patched alert is drawn again with its news at the next frame', () => {
  resetPane();
  state.alerts = [makeAlert({ symbol: 'NEWZ' })];
  env.runFrames();
  handleNewsContext(context({ articles: [] }));
  assert.equal(env.pendingFrames(), 1);
  env.runFrames();
  assert.match(document.querySelector('#alert-tbody tr.alert-row-3').textContent, /Breaking news available/);
});

test('contract news: articles not listed yet, oldest first so the newest ends on top', () => {
  resetPane();
  state.newsArticles = [article('known', { symbols: ['ZZZ'] })];
  // An id waiting in the pause buffer counts as listed too.
  state.pausedNewsArticles = [];
  handleNewsContext(context({ symbol: 'Newz', articles: [
    { provider: 'dj-rtg', article_id: 'mid', headline: 'Middle', article_time: '2024-03-05T14:05:00Z', matched_keywords: [] },
    { provider: 'BZ', article_id: 'known', headline: 'Listed already', article_time: '2024-03-05T14:06:00Z', matched_keywords: [] },
    { provider: '', article_id: 'new', headline: 'Newest', article_time: '2024-03-05T14:07:00Z', matched_keywords: [] },
    { provider: 'XYZ', article_id: 'old', headline: 'Oldest', article_time: '2024-03-05T13:55:00Z', matched_keywords: [] },
  ] }));
  // The cache is keyed by the symbol as received.
  assert.deepEqual(Array.from(state.newsContextCache.keys()), ['Newz']);
  assert.deepEqual(state.newsArticles.map((a) => a.article_id), ['new', 'mid', 'old', 'known']);
  assert.deepEqual(state.newsArticles[0], {
    article_id: 'new', timestamp: '2024-03-05T14:07:00Z', source: 'ibkr', symbols: ['Newz'], headline: 'Newest',
    is_contract_news: true,
  });
  env.runFrames();
  const items = Array.from(newsList.querySelectorAll('.news-item'));
  assert.deepEqual(items.map((item) => item.className), [
    'news-item contract-news new-row', 'news-item contract-news', 'news-item contract-news', 'news-item']);
  assert.deepEqual(items.map((item) => item.querySelector('.news-source-badge').textContent), ['IBK', 'DJ', 'XYZ', 'BZ']);
  assert.deepEqual(items.map((item) => item.querySelector('.news-symbols').textContent), ['Newz', 'Newz', 'Newz', 'ZZZ']);

  // While paused the contract news waits in the buffer, and a second context
  // with the same articles adds nothing.
  pauseBox.checked = true;
  pauseBox.dispatchEvent(new window.Event('change'));
  handleNewsContext(context({ symbol: 'Newz', articles: [
    { provider: 'BZ', article_id: 'late', headline: 'Late', article_time: '2024-03-05T14:08:00Z', matched_keywords: [] },
  ] }));
  handleNewsContext(context({ symbol: 'Newz', articles: [
    { provider: 'BZ', article_id: 'late', headline: 'Late', article_time: '2024-03-05T14:08:00Z', matched_keywords: [] },
    { provider: 'BZ', article_id: 'mid', headline: 'Middle', article_time: '2024-03-05T14:05:00Z', matched_keywords: [] },
  ] }));
  assert.deepEqual(state.pausedNewsArticles.map((a) => a.article_id), ['late']);
  assert.equal(pauseLabel(), 'Pause (1)');
});

test('an arriving alert takes a news context of its symbol up to one hour old', async (t) => {
  const RECEIVED = 1_700_000_000_000;
  const cases = [
    { name: 'just received', age: 0, decorated: true },
    { name: 'exactly one hour old', age: 3_600_000, decorated: true },
    { name: 'one millisecond more', age: 3_600_001, decorated: false },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      resetPane();
      const clock = t.mock.method(Date, 'now', () => RECEIVED);
      handleNewsContext(context({ news_sentiment: 0.9, keywords: ['AI'], articles: [
        { provider: 'BZ', article_id: 'a1', headline: 'Deal', article_time: '2024-03-05T14:01:00Z', matched_keywords: [] },
      ] }));
      clock.mock.mockImplementation(() => RECEIVED + c.age);
      const arriving = makeAlert({ symbol: 'NEWZ', has_breaking_news: false, news_headline: 'own', news_sentiment: 0.1 });
      const unrelated = makeAlert({ symbol: 'ELSE' });
      addAlert(arriving);
      addAlert(unrelated);
      clock.mock.restore();
      const fields = ({ has_breaking_news: b, news_headline: h, latest_news_ts: ts, breaking_news_keywords: k, news_sentiment: s }) =>
        ({ b, h, ts, k, s });
      assert.deepEqual(fields(arriving), c.decorated
        ? { b: true, h: 'Deal', ts: '2024-03-05T14:01:00Z', k: ['AI'], s: 0.9 }
        : { b: false, h: 'own', ts: undefined, k: undefined, s: 0.1 });
      assert.equal(unrelated.has_breaking_news, false);
    });
  }

  await t.test('also an alert that arrives while the table is paused', () => {
    resetPane();
    handleNewsContext(context({ articles: [] }));
    toggleAlertPause();
    const arriving = makeAlert({ symbol: 'NEWZ' });
    addAlert(arriving);
    toggleAlertPause();
    assert.equal(arriving.news_headline, 'Breaking news available');
  });

  await t.test('an entry without a sentiment leaves the alert\'s own', () => {
    resetPane();
    handleNewsContext(context({ news_sentiment: null, articles: [] }));
    const arriving = makeAlert({ symbol: 'NEWZ', news_sentiment: -0.2 });
    applyCachedNewsContext(arriving);
    assert.deepEqual([arriving.has_breaking_news, arriving.news_sentiment], [true, -0.2]);
  });
});

test('a live article goes in front of the items shown, which stay as they were', () => {
  resetPane();
  for (let i = 0; i < 200; i++) addNewsArticle(article(`kept${i}`));
  env.runFrames();
  const items = Array.from(newsList.children);
  assert.equal(items.length, 200);
  addNewsArticle(article('next'));
  env.runFrames();
  const after = Array.from(newsList.children);
  assert.equal(after.length, 200);
  assert.equal(itemIds()[0], 'next');
  assert.ok(after.slice(1).every((item, i) => item === items[i]), 'the items below are kept');
  assert.deepEqual(Array.from(newsList.querySelectorAll('.new-row')), [after[0]]);
});

test('the live list keeps 200 articles; a pause buffers them and its label counts them', () => {
  resetPane();
  for (let i = 0; i < 210; i++) addNewsArticle(article(`live${i}`));
  assert.equal(state.newsArticles.length, 200);
  assert.equal(state.newsArticles[0].article_id, 'live209');
  assert.equal(state.newsArticles[199].article_id, 'live10');
  env.runFrames();

  pauseBox.checked = true;
  pauseBox.dispatchEvent(new window.Event('change'));
  assert.equal(pauseLabel(), 'Pause');
  for (let i = 0; i < 250; i++) addNewsArticle(article(`paused${i}`));
  assert.equal(pauseLabel(), 'Pause (250)');
  // Nothing of it reaches the list while paused.
  env.runFrames();
  assert.equal(itemIds()[0], 'live209');

  pauseBox.checked = false;
  pauseBox.dispatchEvent(new window.Event('change'));
  assert.equal(pauseLabel(), 'Pause');
  assert.equal(state.newsArticles.length, 200);
  assert.deepEqual([state.newsArticles[0].article_id, state.newsArticles[199].article_id], ['paused249', 'paused50']);
  assert.equal(state.pausedNewsArticles.length, 0);
  // Drawn at once, without the arrival mark.
  assert.deepEqual([itemIds().length, itemIds()[0]], [200, 'paused249']);
  assert.equal(newsList.querySelectorAll('.new-row').length, 0);

  // A pause without arrivals changes nothing.
  pauseBox.checked = true;
  pauseBox.dispatchEvent(new window.Event('change'));
  pauseBox.checked = false;
  pauseBox.dispatchEvent(new window.Event('change'));
  assert.deepEqual([pauseLabel(), state.newsArticles[0].article_id], ['Pause', 'paused249']);
});

test('which list the pane shows follows the selection, the fetched news and the Filter box', async (t) => {
  const live = [article('a1', { symbols: ['AAA'] }), article('b1', { symbols: ['BBB', 'AAA'] }), article('c1', { symbols: ['CCC'] }),
    article('x1', { symbols: ['aaa'] })];
  const fetched = [article('f2', { symbols: ['ZZZ'] }), article('f1', { symbols: ['AAA'] })];
  const cases = [
    { name: 'nothing selected: the live list', selected: [], fetched: [], filter: true, shown: ['a1', 'b1', 'c1', 'x1'] },
    { name: 'nothing selected, news left from a fetch: the live list', selected: [], fetched, filter: true, shown: ['a1', 'b1', 'c1', 'x1'] },
    { name: 'fetched news, in the server\'s order, whatever the Filter box', selected: ['AAA'], fetched, filter: true, shown: ['f2', 'f1'] },
    { name: 'fetched news with the Filter box off', selected: ['AAA'], fetched, filter: false, shown: ['f2', 'f1'] },
    { name: 'nothing fetched, Filter on: the live news of the selected symbols, matched exactly', selected: ['AAA', 'CCC'],
      fetched: [], filter: true, shown: ['a1', 'b1', 'c1'] },
    { name: 'nothing fetched, Filter off: all the live news', selected: ['AAA'], fetched: [], filter: false, shown: ['a1', 'b1', 'c1', 'x1'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      resetPane();
      state.newsArticles = live.slice();
      state.symbolNewsArticles = c.fetched.slice();
      for (const symbol of c.selected) state.selectedSymbols.add(symbol);
      filterBox.checked = c.filter;
      filterBox.dispatchEvent(new window.Event('change'));
      assert.deepEqual(itemIds(), c.shown);
    });
  }
});

test('an item shows its parts as text', () => {
  resetPane();
  state.newsArticles = [
    article('<b>id</b>', { source: 'Reuters', symbols: ['A', 'B', 'C', 'D'], headline: '<img src=x onerror=alert(1)>Deal',
      timestamp: '', created_at: '2024-03-05T09:05:07Z' }),
    article('n2', { source: null, headline: null, timestamp: 'not a time' }),
  ];
  state.selectedNewsItem = '<b>id</b>';
  renderNewsList(false);
  const [first, second] = newsList.querySelectorAll('.news-item');
  assert.equal(first.className, 'news-item selected');
  assert.equal(first.dataset.articleId, '<b>id</b>');
  assert.deepEqual(Array.from(first.children).map((child) => [child.className, child.textContent]), [
    ['news-source-badge', 'REU'], ['news-symbols', 'A, B, C'], ['news-headline', '<img src=x onerror=alert(1)>Deal'],
    ['news-time', '2024-03-05 09:05:07'],
  ]);
  assert.equal(newsList.querySelectorAll('img, b').length, 0);
  assert.deepEqual(Array.from(second.children).map((child) => child.textContent), ['UNK', 'AAPL', '', '']);
});

test('source tables', async (t) => {
  await t.test('provider codes', () => {
    const cases = [['BZ', 'ibkr-bz'], ['bz', 'ibkr-bz'], ['DJ-N', 'ibkr-djnl'], ['dj-rtg', 'ibkr-djnl'], ['DJ-RTS', 'ibkr-djnl'],
      ['Fly', 'ibkr-fly'], ['XYZ', 'XYZ'], ['', 'ibkr'], [null, 'ibkr'], [undefined, 'ibkr'], ['constructor', 'constructor']];
    for (const [code, source] of cases) assert.equal(providerCodeToSource(code), source, String(code));
  });
  await t.test('source classes and short names', () => {
    const cases = [['benzinga', 'bz', 'BZ'], ['IBKR-BZ', 'bz', 'BZ'], ['Dow Jones', 'dj', 'DJ'], ['dowjones', 'dj', 'DJ'],
      ['ibkr-djnl', 'dj', 'DJ'], ['fly', 'fly', 'FLY'], ['Fly on the Wall', 'fly', 'FLY'], ['ibkr-fly', 'fly', 'FLY'],
      ['Alpaca', 'alp', 'ALP'], ['Reuters', '', 'REU'], ['ibkr', '', 'IBK'], ['ab', '', 'AB'], ['', '', 'UNK'],
      [null, '', 'UNK'], ['toString', '', 'TOS']];
    for (const [source, className, short] of cases) {
      assert.deepEqual([getNewsSourceClass(source), getShortSourceName(source)], [className, short], String(source));
    }
  });
});

test('clicks select an item at the next frame, a double click opens it', async () => {
  resetPane();
  state.newsArticles = [article('n1'), article('n2')];
  state.symbolNewsArticles = [article('s1', { headline: 'From the fetch' })];
  renderNewsList(false);
  env.answers.fetch_article_content = { content: '<p>Body</p>' };
  const second = newsList.querySelectorAll('.news-item')[1];
  second.querySelector('.news-headline').dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  assert.equal(document.activeElement, newsList);
  assert.equal(state.selectedNewsItem, 'n2');
  env.runFrames();
  assert.deepEqual(Array.from(newsList.querySelectorAll('.news-item.selected')).map((item) => item.dataset.articleId), ['n2']);
  // Clicking the selected item keeps it selected.
  newsList.querySelectorAll('.news-item')[1].click();
  env.runFrames();
  assert.equal(state.selectedNewsItem, 'n2');

  newsList.querySelectorAll('.news-item')[1].dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
  await settle();
  assert.equal($('news-modal-headline').textContent, 'Headline n2');
  assert.deepEqual(env.calls.filter((call) => call.name === 'fetch_article_content').map((call) => call.args), [{ articleId: 'n2' }]);
  // The fetched list is looked in after the live one.
  assert.equal(findNewsArticle('s1').headline, 'From the fetch');
  assert.equal(findNewsArticle('nope'), null);
  $('news-modal-close').click();
});

test('arrow keys move the selection through the shown items, wrapping at both ends', async (t) => {
  const press = (key) => {
    const event = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    newsList.dispatchEvent(event);
    return event;
  };
  const cases = [
    { name: 'Down from no selection: the first', start: null, keys: ['ArrowDown'], selected: 'n1' },
    { name: 'Up from no selection: the last', start: null, keys: ['ArrowUp'], selected: 'n3' },
    { name: 'Down on the last: the first', start: 'n3', keys: ['ArrowDown'], selected: 'n1' },
    { name: 'Up on the first: the last', start: 'n1', keys: ['ArrowUp'], selected: 'n3' },
    { name: 'Down and Up step by one', start: 'n1', keys: ['ArrowDown', 'ArrowDown', 'ArrowUp'], selected: 'n2' },
    { name: 'Down from a selection not shown: the first', start: 'gone', keys: ['ArrowDown'], selected: 'n1' },
    { name: 'Up from a selection not shown: the last', start: 'gone', keys: ['ArrowUp'], selected: 'n3' },
    { name: 'only the shown items count (Filter on, AAPL selected)', start: 'n1', keys: ['ArrowDown'], selected: 'n3',
      select: ['AAPL'] },
    { name: 'an empty list ignores the keys', start: 'kept', keys: ['ArrowDown', 'ArrowUp'], selected: 'kept', empty: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      resetPane();
      state.newsArticles = c.empty ? [] : [article('n1'), article('n2', { symbols: ['BBB'] }), article('n3')];
      for (const symbol of c.select || []) state.selectedSymbols.add(symbol);
      state.selectedNewsItem = c.start;
      renderNewsList(false);
      scrolled.length = 0;
      for (const key of c.keys) assert.equal(press(key).defaultPrevented, true);
      assert.equal(state.selectedNewsItem, c.selected);
      if (!c.empty) {
        // Drawn at once, and the selected item brought into view.
        assert.deepEqual(Array.from(newsList.querySelectorAll('.news-item.selected')).map((i) => i.dataset.articleId), [c.selected]);
        assert.deepEqual(scrolled.at(-1), [c.selected, { block: 'nearest', behavior: 'smooth' }]);
      }
      assert.equal(env.pendingFrames(), 0);
    });
  }

  await t.test('Enter opens the selected article once; the page-wide Enter opens it too', async () => {
    resetPane();
    state.newsArticles = [article('n1'), article('n2')];
    state.selectedNewsItem = 'n2';
    renderNewsList(false);
    env.answers.fetch_article_content = { content: 'x' };
    assert.equal(press('Enter').defaultPrevented, true);
    await settle();
    assert.equal(env.calls.filter((call) => call.name === 'fetch_article_content').length, 1);
    $('news-modal-close').click();
    // Enter elsewhere in the page (the list without the focus).
    document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle();
    assert.equal(env.calls.filter((call) => call.name === 'fetch_article_content').length, 2);
    $('news-modal-close').click();
  });
});

test('the symbol-news fetch shows its loading line and keeps only the latest answer', async (t) => {
  const fetches = [];
  env.answers.fetch_news_for_symbols = (args) => new Promise((resolve, reject) => fetches.push({ args, resolve, reject }));
  const loadingLine = () => newsList.querySelector('.news-loading')?.textContent ?? null;

  await t.test('an answer to an older selection that comes last is dropped', async () => {
    resetPane();
    fetches.length = 0;
    state.selectedSymbols.add('AAA');
    fetchSymbolNews();
    assert.equal(loadingLine(), 'Loading news...');
    state.selectedSymbols.add('BBB');
    fetchSymbolNews();
    await settle();
    assert.deepEqual(fetches.map((f) => f.args), [{ symbols: ['AAA'], limit: 50 }, { symbols: ['AAA', 'BBB'], limit: 50 }]);
    fetches[1].resolve([article('new', { symbols: ['BBB'] })]);
    await settle();
    assert.deepEqual([state.isLoadingSymbolNews, itemIds()], [false, ['new']]);
    fetches[0].resolve([article('old', { symbols: ['AAA'] })]);
    await settle();
    assert.deepEqual(itemIds(), ['new']);
    assert.deepEqual(state.symbolNewsArticles.map((a) => a.article_id), ['new']);
  });

  await t.test('the latest answer ends the loading line even when an older one fails later', async () => {
    resetPane();
    fetches.length = 0;
    state.newsArticles = [article('live', { symbols: ['AAA'] })];
    state.selectedSymbols.add('AAA');
    fetchSymbolNews();
    fetchSymbolNews();
    await settle();
    fetches[0].reject('HTTP request failed: slow');
    await settle();
    assert.equal(loadingLine(), 'Loading news...');
    fetches[1].resolve([]);
    await settle();
    // An empty answer: the live list, filtered by the selection.
    assert.deepEqual([loadingLine(), itemIds()], [null, ['live']]);
  });

  await t.test('a failed fetch is logged and shows the live list', async () => {
    resetPane();
    fetches.length = 0;
    state.newsArticles = [article('live', { symbols: ['AAA'] }), article('other', { symbols: ['ZZZ'] })];
    state.symbolNewsArticles = [article('stale')];
    state.selectedSymbols.add('AAA');
    const lines = await env.captureConsole(async () => {
      fetchSymbolNews();
      await settle();
      fetches[0].reject('API returned status 500');
      await settle();
    });
    assert.deepEqual(lines, [{ level: 'error', text: 'Failed to fetch symbol news: API returned status 500' }]);
    assert.deepEqual([state.symbolNewsArticles.length, itemIds()], [0, ['live']]);
  });

  await t.test('an answer that is not a list is a failure', async () => {
    resetPane();
    fetches.length = 0;
    state.selectedSymbols.add('AAA');
    const lines = await env.captureConsole(async () => {
      fetchSymbolNews();
      await settle();
      fetches[0].resolve({ articles: [] });
      await settle();
    });
    assert.deepEqual(lines, [{ level: 'error', text: 'Failed to fetch symbol news: the answer is not a list of articles' }]);
    assert.equal(state.isLoadingSymbolNews, false);
  });

  await t.test('clearing the selection drops the answer still on its way', async () => {
    resetPane();
    fetches.length = 0;
    state.newsArticles = [article('live')];
    state.selectedSymbols.add('AAA');
    state.symbolCounts.set('AAA', 1);
    fetchSymbolNews();
    await settle();
    clearSymbolSelection();
    assert.equal(state.isLoadingSymbolNews, false);
    fetches[0].resolve([article('late')]);
    await settle();
    env.runFrames();
    assert.deepEqual([state.symbolNewsArticles.length, itemIds()], [0, ['live']]);
  });
  delete env.answers.fetch_news_for_symbols;
});

test('the article dialog: its fields, the content or its fallbacks', async (t) => {
  const modal = $('news-modal');
  const content = $('news-modal-content');
  const link = $('news-modal-url');
  const cases = [
    { name: 'the content as markup', answer: { content: '<p>Body <em>text</em></p>', summary: '<p>Summary</p>' },
      html: '<p>Body <em>text</em></p>' },
    { name: 'an empty content: the summary', answer: { content: '', summary: '<p>Summary</p>' }, html: '<p>Summary</p>' },
    { name: 'neither', answer: { content: '', summary: '' }, text: 'No content available.' },
    { name: 'an answer without the keys', answer: null, text: 'No content available.' },
    { name: 'a failure: the article\'s own summary', answer: { reject: 'API returned status 404' }, summary: '<b>Own</b>',
      html: '<b>Own</b>', logged: 'Failed to fetch article content: API returned status 404' },
    { name: 'a failure without a summary: the error', answer: { reject: 'HTTP request failed: refused' },
      text: 'Failed to load content: HTTP request failed: refused', logged: 'Failed to fetch article content: HTTP request failed: refused' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      resetPane();
      env.answers.fetch_article_content = c.answer;
      let lines;
      const loading = [];
      lines = await env.captureConsole(async () => {
        const opened = openNewsModal(article('id/1', { summary: c.summary ?? null }));
        loading.push(content.textContent, modal.classList.contains('hidden'));
        await opened;
      });
      assert.deepEqual(loading, ['Loading...', false]);
      if (c.html !== undefined) assert.equal(content.innerHTML, c.html);
      else assert.deepEqual([content.textContent, content.children.length], [c.text, 0]);
      assert.deepEqual(lines, c.logged ? [{ level: 'error', text: c.logged }] : []);
      assert.deepEqual(env.calls.filter((call) => call.name === 'fetch_article_content').map((call) => call.args), [{ articleId: 'id/1' }]);
    });
  }

  await t.test('header fields, and Open Original only for a web address', async () => {
    env.answers.fetch_article_content = { content: 'x' };
    const fields = () => [$('news-modal-headline').textContent, $('news-modal-source').className,
      $('news-modal-source').textContent, $('news-modal-symbols').textContent, $('news-modal-time').textContent,
      link.getAttribute('href'), link.style.display];
    await openNewsModal(article('n1', { source: 'Dow Jones', symbols: ['A', 'B', 'C', 'D'], headline: '<i>Big</i> deal',
      url: 'https://example.com/story?id=1' }));
    assert.deepEqual(fields(), ['<i>Big</i> deal', 'news-source-badge dj', 'DJ', 'A, B, C, D', '2024-03-05 14:30:00',
      'https://example.com/story?id=1', 'inline-block']);
    // The dossier's article: no url, no summary; a missing headline and time.
    await openNewsModal({ article_id: 'd1', headline: '', source: 'wire', symbols: ['AAPL'], timestamp: 'x', url: null, summary: null });
    assert.deepEqual(fields(), ['News Article', 'news-source-badge', 'WIR', 'AAPL', '', null, 'none']);
    for (const url of ['javascript:alert(1)', 'data:text/html,<script>x</script>', 'file:///etc/passwd', '/relative', 'ftp://host/x', '']) {
      await openNewsModal(article('n2', { url }));
      assert.deepEqual([link.getAttribute('href'), link.style.display], [null, 'none'], url);
    }
    await openNewsModal(article('n3', { url: 'HTTP://Example.com' }));
    assert.deepEqual([link.getAttribute('href'), link.style.display], ['http://example.com/', 'inline-block']);
  });

  await t.test('the close button and the backdrop close it; nothing else changes', async () => {
    for (const close of [$('news-modal-close'), modal.querySelector('.modal-backdrop')]) {
      await openNewsModal(article('n1'));
      close.click();
      assert.equal(modal.classList.contains('hidden'), true);
      assert.equal(content.textContent, 'x');
    }
  });

  await t.test('the content of an article opened earlier does not overwrite a later one', async () => {
    const answers = [];
    env.answers.fetch_article_content = () => new Promise((resolve, reject) => answers.push({ resolve, reject }));
    const first = openNewsModal(article('first', { summary: 'first summary' }));
    const second = openNewsModal(article('second', { headline: 'Second' }));
    await settle();
    answers[1].resolve({ content: '<p>second body</p>' });
    await second;
    answers[0].resolve({ content: '<p>first body</p>' });
    await first;
    assert.deepEqual([$('news-modal-headline').textContent, content.innerHTML], ['Second', '<p>second body</p>']);
    // Nor does a late failure.
    const third = openNewsModal(article('third', { headline: 'Third' }));
    const fourth = openNewsModal(article('fourth', { headline: 'Fourth' }));
    await settle();
    answers[3].resolve({ summary: 'fourth summary' });
    await fourth;
    answers[2].reject('timeout');
    await env.captureConsole(() => third);
    assert.equal(content.innerHTML, 'fourth summary');
    $('news-modal-close').click();
  });
});

// Markup an article could carry to run script, leave the window, restyle or
// cover it, or work its controls; the dialog shows only the harmless rest.
const HOSTILE_ARTICLE = [
  '<p id="news-list" class="modal" style="position:fixed;inset:0">Kept <b>bold</b> text</p>',
  '<script>window.__pwned = 1</script>',
  '<img src="x" onerror="window.__pwned = 2">',
  '<img src="data:image/png;base64,iVBORw0KGgo=" alt="inline">',
  '<a href="javascript:window.__pwned = 3">script link</a>',
  '<a href="data:text/html,<script>parent.__pwned = 4</script>">data link</a>',
  '<a href="https://example.com/story" target="_self" onclick="window.__pwned = 5">web link</a>',
  '<a href="/elsewhere">relative link</a>',
  '<a href="mailto:x@example.com">mail link</a>',
  '<style>body { display: none }</style>',
  '<form action="https://evil.example/"><input name="q"><button>Send</button><textarea></textarea><select><option>1</option></select></form>',
  '<svg onload="window.__pwned = 6"><circle r="5"></circle></svg>',
  '<math><mi>x</mi></math>',
  '<iframe src="https://evil.example/"></iframe>',
  '<object data="https://evil.example/x.swf"></object><embed src="https://evil.example/x.swf">',
  '<label for="always-on-top">Click me</label>',
  '<div class="context-menu">cover</div>',
  '<meta http-equiv="refresh" content="0;url=https://evil.example/">',
  '<base href="https://evil.example/">',
].join('\n');

test('hostile article markup: only the harmless rest is shown', async () => {
  env.answers.fetch_article_content = { content: HOSTILE_ARTICLE };
  await openNewsModal(article('evil'));
  const content = $('news-modal-content');
  const all = Array.from(content.querySelectorAll('*'));
  const tags = new Set(all.map((node) => node.localName));
  for (const tag of ['script', 'style', 'form', 'input', 'button', 'textarea', 'select', 'svg', 'math', 'iframe', 'object',
    'embed', 'meta', 'base']) {
    assert.equal(tags.has(tag), false, tag);
  }
  for (const node of all) {
    for (const { name } of node.attributes) {
      assert.equal(/^on/i.test(name) || ['style', 'class', 'id', 'for'].includes(name), false, `${node.localName}[${name}]`);
    }
  }
  const links = Array.from(content.querySelectorAll('a')).map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel')]);
  assert.deepEqual(links, [
    ['script link', null, null, null], ['data link', null, null, null],
    ['web link', 'https://example.com/story', '_blank', 'noopener noreferrer'],
    ['relative link', null, null, null], ['mail link', null, null, null],
  ]);
  assert.equal(content.querySelector('p').innerHTML, 'Kept <b>bold</b> text');
  assert.equal(content.querySelector('img[alt="inline"]').getAttribute('src'), 'data:image/png;base64,iVBORw0KGgo=');
  assert.match(content.textContent, /Click me/);
  assert.equal(window.__pwned, undefined);
  $('news-modal-close').click();
});

// Headline, symbols and summary 100 KB long: the pane's item and the dialog
// draw the first MAX_SHOWN_TEXT characters of each.
test('the pane and the dialog draw at most the first MAX_SHOWN_TEXT characters of a text', async (t) => {
  const long = article('long', { source: LONG_TEXT, symbols: [LONG_TEXT, LONG_TEXT], headline: LONG_TEXT, summary: `<p>${LONG_TEXT}</p>` });
  await t.test('an item of the pane', () => {
    resetPane();
    state.newsArticles = [long];
    renderNewsList(false);
    const item = newsList.querySelector('.news-item');
    assert.ok(longestShownText(item) <= LONGEST_CUT_SHOWN);
    assert.ok(item.querySelector('.news-headline').textContent.endsWith('x...'));
  });
  const cases = [
    { name: 'the summary of the answer', answer: { content: '', summary: `<p>${LONG_TEXT}</p>` } },
    { name: 'the article\'s own summary after a failure', answer: { reject: 'refused' } },
    { name: 'a failure text', answer: { reject: LONG_TEXT }, summary: null },
  ];
  for (const c of cases) {
    await t.test(`the dialog: ${c.name}`, async () => {
      resetPane();
      env.answers.fetch_article_content = c.answer;
      await env.captureConsole(() => openNewsModal(c.summary === null ? { ...long, summary: null } : long));
      const modal = $('news-modal');
      assert.ok(longestShownText(modal) <= LONGEST_CUT_SHOWN);
      assert.ok($('news-modal-headline').textContent.endsWith('x...'));
      assert.ok($('news-modal-content').textContent.endsWith('x...'));
    });
  }
});
