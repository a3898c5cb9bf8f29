// The news and pattern panes in the page as served (the bundle, with the
// system's DOMPurify in it): the feed events and the news history reach the
// panes, a news context decorates the table, and the article dialog shows a
// hostile article's harmless rest.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, makeAlert, settle } = require('./harness');

function newsArticle(id, overrides = {}) {
  return Object.assign({
    article_id: id, source: 'benzinga', symbols: ['NEWS'], headline: `Headline ${id}`, summary: null, url: null,
    author: null, timestamp: '2024-03-05T14:30:00Z', created_at: null,
  }, overrides);
}

test('feed events and the news history reach the panes', async () => {
  const page = await openPage({
    answers: {
      get_settings: { min_tier: 'C', max_alerts: 1000, audio_alerts: false },
      fetch_recent_alerts: [],
      fetch_recent_news: [newsArticle('h1'), newsArticle('h2')],
      get_news_connection_status: true,
    },
  });
  try {
    const { document } = page;
    const ids = () => Array.from(document.querySelectorAll('#news-list .news-item')).map((item) => item.dataset.articleId);
    assert.deepEqual(ids(), ['h1', 'h2']);
    assert.equal(document.getElementById('news-connection-status').className, 'status connected small');

    page.host.emit('new-news', newsArticle('live', { source: 'Dow Jones' }));
    page.host.emit('new-pattern', { symbol: 'PAT', pattern_type: 'double_bottom', direction: 'short', entry_price: 2,
      stop_loss: null, target: null, tier: 'B', confidence: 0.5, timestamp: '2024-03-05T14:31:00Z', timeframe: null, notes: null });
    page.host.emit('pattern-connection-status', true);
    page.host.emit('news-context', { symbol: 'CTX', timestamp: '2024-03-05T14:00:00Z', has_breaking_news: true,
      articles: [{ provider: 'FLY', article_id: 'ctx1', headline: 'Context headline', article_time: '2024-03-05T14:02:00Z',
        matched_keywords: [] }], lookback_minutes: 30, keywords: ['AI'], news_sentiment: 0.5 });
    page.runFrames();
    assert.deepEqual(ids(), ['ctx1', 'live', 'h1', 'h2']);
    const first = document.querySelector('#news-list .news-item');
    assert.deepEqual([first.className, first.querySelector('.news-source-badge').className],
      ['news-item contract-news new-row', 'news-source-badge fly']);
    const patternItem = document.querySelector('#pattern-list .pattern-item');
    assert.equal(patternItem.textContent, 'PAT▼double bottom@$2.00B14:31:00');
    assert.equal(document.getElementById('pattern-connection-status').textContent, 'Connected');

    // An alert of the context's symbol arrives decorated.
    await page.host.emit('new-alert', makeAlert({ symbol: 'CTX' }));
    page.runFrames();
    const headline = document.querySelector('#alert-tbody tr.alert-row-3 td.news-headline-cell');
    assert.match(headline.textContent, /Context headline/);
    assert.deepEqual(page.scriptErrors, []);
  } finally {
    page.close();
  }
});

test('the article dialog shows a hostile article without its active parts', async () => {
  const hostile = [
    '<p style="position:fixed" class="modal">Kept <b>text</b></p>',
    '<script>window.__pwned = 1</script>',
    '<img src="x" onerror="window.__pwned = 2">',
    '<a href="javascript:window.__pwned = 3">js</a>',
    '<a href="https://example.com/a" onclick="window.__pwned = 4">web</a>',
    '<style>body { display: none }</style>',
    '<form><input><button>b</button><textarea></textarea><select></select></form>',
    '<svg onload="window.__pwned = 5"></svg><math></math>',
    '<iframe src="https://example.com/"></iframe>',
    '<label for="always-on-top">label</label>',
  ].join('');
  const page = await openPage({
    answers: {
      fetch_recent_news: [newsArticle('evil', { url: 'https://example.com/original' })],
      fetch_article_content: { content: hostile, summary: '' },
    },
  });
  try {
    const { document, window } = page;
    const item = document.querySelector('#news-list .news-item');
    item.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
    await settle();
    const content = document.getElementById('news-modal-content');
    assert.equal(document.getElementById('news-modal').classList.contains('hidden'), false);
    assert.equal(content.innerHTML,
      '<p>Kept <b>text</b></p><img src="x"><a>js</a>'
      + '<a href="https://example.com/a" target="_blank" rel="noopener noreferrer">web</a>b<label>label</label>');
    assert.equal(window.__pwned, undefined);
    const link = document.getElementById('news-modal-url');
    assert.deepEqual([link.getAttribute('href'), link.style.display], ['https://example.com/original', 'inline-block']);
  } finally {
    page.close();
  }
});
