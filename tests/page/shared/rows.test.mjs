// The rows of one alert: every cell, the colour thresholds, flags, news marks,
// keyword badges and the headline row.
import test from 'node:test';
import assert from 'node:assert/strict';
import { LONGEST_CUT_SHOWN, LONG_TEXT, ago, longestShownText, makeAlert } from '../support/page-env.mjs';

const { createAlertRows, createGroupChildRows, createGroupedAlertRows } = await import('../../../ui/page/rows.js');
const { MAX_SHOWN_TEXT } = await import('../../../ui/page/format.js');
const { state } = await import('../../../ui/page/state.js');

const MINUTE = 60000;
const DAY = 86400000;

// The rows of one alert, as elements.
function rowsOf(fields) {
  return Array.from(createAlertRows(makeAlert(fields), false).children);
}

function setSchemes(float, volume) {
  state.colorSchemes.float = float;
  state.colorSchemes.volume = volume;
}

function classOf(element) {
  return element.className;
}

test('row structure and every cell of a full alert', () => {
  const [r1, r2, r3] = rowsOf({
    timestamp: '2026-03-02T14:05:09Z',
    bar_timestamp: '2026-03-02T14:04:00Z',
    symbol: 'FULL',
    alert_type: 'volume_acceleration',
    alert_type_code: 'V',
    price: 12.3456,
    move_percent: -3.25,
    volume_display: '1.2M',
    volume_ratio: 2.0,
    tier_display: 'A',
    float_display: '8.5M',
    float_shares: 8500000,
    reverse_split_date: ago(60 * DAY),
    country: 'CAN',
    company_name: 'Full Corp',
    sector: 'Tech',
    industry: 'Software',
    data_source: 'feed',
    subscription_type: 'pro',
    details: 'plain details',
    has_breaking_news: true,
    news_headline: 'Headline here',
    news_sentiment: 0.8,
    latest_news_ts: ago(5 * MINUTE),
    breaking_news_keywords: ['FDA'],
  });
  for (const [row, cls] of [[r1, 'alert-row-1'], [r2, 'alert-row-2'], [r3, 'alert-row-3']]) {
    assert.equal(row.className, `tier-a ${cls}`);
    assert.equal(row.dataset.symbol, 'FULL');
  }
  const c1 = Array.from(r1.children);
  assert.equal(c1.length, 8);
  assert.deepEqual(c1.map(classOf), ['time', '', 'symbol has-breaking-news', 'price', 'volume', 'float float-low-gcr', 'reverse-split split-medium', '']);
  assert.equal(c1[0].textContent, '14:05:09');
  assert.equal(c1[1].querySelector('.type-badge').className, 'type-badge type-vol');
  assert.equal(c1[1].textContent, 'Vol Accel');
  assert.equal(c1[2].firstChild.nodeValue, 'FULL');
  assert.equal(c1[3].textContent, '$12.35 -3.3%');
  assert.equal(c1[3].querySelector('span').className, 'move negative');
  assert.equal(c1[4].textContent, '1.2M (2.0x)');
  assert.equal(c1[5].textContent, '8.5M');
  assert.equal(c1[7].firstChild.className, 'tier-badge tier-a');
  assert.equal(c1[7].textContent, 'A');

  const c2 = Array.from(r2.children);
  assert.equal(c2.length, 8);
  assert.deepEqual(c2.map(classOf), ['', 'country-cell', 'company-cell', 'sector-industry', 'source', 'details', 'news-keywords-cell', 'bar-time']);
  const flag = c2[1].querySelector('img');
  assert.equal(flag.getAttribute('src'), 'flags/ca.svg');
  assert.equal(flag.alt, 'CA');
  assert.equal(flag.className, 'flag-icon');
  assert.equal(c2[1].textContent, 'CAN');
  assert.equal(c2[2].querySelector('.company-name').title, 'Full Corp');
  assert.equal(c2[2].textContent, 'Full Corp');
  assert.equal(c2[3].textContent, 'Tech / Software');
  assert.equal(c2[3].title, 'Tech / Software');
  assert.equal(c2[4].textContent, 'feed [pro]');
  assert.equal(c2[4].title, 'feed [pro]');
  assert.equal(c2[5].textContent, 'plain details');
  assert.equal(c2[6].querySelector('.news-keywords .news-badge.news-badge-fda').textContent, 'FDA');
  assert.equal(c2[7].textContent, '14:04:00');

  assert.equal(r3.children.length, 2);
  assert.equal(r3.children[1].colSpan, 7);
  assert.equal(r3.children[1].className, 'news-headline-cell news-headline-positive');
  assert.match(r3.children[1].textContent, /^⚡ Headline here \(\d\d:\d\d:\d\d\)$/);
});

test('a sparse alert shows dashes and no third row', () => {
  const rows = rowsOf({ tier_display: 'C', bar_timestamp: null, alert_type: 'squeeze', alert_type_code: 'S', subscription_type: undefined });
  assert.equal(rows.length, 2);
  const [r1, r2] = rows;
  assert.equal(r1.children[5].textContent, '-');
  assert.equal(r1.children[6].textContent, '-');
  assert.equal(r1.children[2].className, 'symbol');
  assert.equal(r1.children[2].querySelector('.news-icon'), null);
  assert.deepEqual(Array.from(r2.children).map((c) => c.textContent), ['', '', '-', '-', '-', r2.children[5].textContent, '', '-']);
  assert.equal(r2.children[1].querySelector('img'), null);
  assert.equal(r2.children[2].querySelector('.company-name').title, '');
});

test('value colour thresholds', async (t) => {
  const cases = [
    // volume ratio, both schemes
    { field: 'volume_ratio', value: 1.99, scheme: ['volume', 'orange-magenta'], cell: 4, sel: '.volume-ratio', cls: 'volume-ratio ratio-normal' },
    { field: 'volume_ratio', value: 2.0, scheme: ['volume', 'orange-magenta'], cell: 4, sel: '.volume-ratio', cls: 'volume-ratio ratio-medium-om' },
    { field: 'volume_ratio', value: 4.99, scheme: ['volume', 'orange-magenta'], cell: 4, sel: '.volume-ratio', cls: 'volume-ratio ratio-medium-om' },
    { field: 'volume_ratio', value: 5.0, scheme: ['volume', 'orange-magenta'], cell: 4, sel: '.volume-ratio', cls: 'volume-ratio ratio-high-om' },
    { field: 'volume_ratio', value: 2.0, scheme: ['volume', 'yellow-red'], cell: 4, sel: '.volume-ratio', cls: 'volume-ratio ratio-medium-yr' },
    { field: 'volume_ratio', value: 5.0, scheme: ['volume', 'yellow-red'], cell: 4, sel: '.volume-ratio', cls: 'volume-ratio ratio-high-yr' },
    { field: 'volume_ratio', value: 1.0, scheme: ['volume', 'yellow-red'], cell: 4, sel: '.volume-ratio', cls: 'volume-ratio ratio-normal' },
    // float shares, both schemes
    { field: 'float_shares', value: null, scheme: ['float', 'green-cyan-red'], cell: 5, cls: 'float float-normal' },
    { field: 'float_shares', value: 0, scheme: ['float', 'green-cyan-red'], cell: 5, cls: 'float float-normal' },
    { field: 'float_shares', value: 999999, scheme: ['float', 'green-cyan-red'], cell: 5, cls: 'float float-tiny-gcr' },
    { field: 'float_shares', value: 1000000, scheme: ['float', 'green-cyan-red'], cell: 5, cls: 'float float-low-gcr' },
    { field: 'float_shares', value: 9999999, scheme: ['float', 'green-cyan-red'], cell: 5, cls: 'float float-low-gcr' },
    { field: 'float_shares', value: 10000000, scheme: ['float', 'green-cyan-red'], cell: 5, cls: 'float float-normal' },
    { field: 'float_shares', value: 50000000, scheme: ['float', 'green-cyan-red'], cell: 5, cls: 'float float-normal' },
    { field: 'float_shares', value: 50000001, scheme: ['float', 'green-cyan-red'], cell: 5, cls: 'float float-high-gcr' },
    { field: 'float_shares', value: 500000, scheme: ['float', 'green-yellow-red'], cell: 5, cls: 'float float-tiny-gyr' },
    { field: 'float_shares', value: 5000000, scheme: ['float', 'green-yellow-red'], cell: 5, cls: 'float float-low-gyr' },
    { field: 'float_shares', value: 50000001, scheme: ['float', 'green-yellow-red'], cell: 5, cls: 'float float-high-gyr' },
    // reverse split age
    { field: 'reverse_split_date', value: null, cell: 6, cls: 'reverse-split split-old' },
    { field: 'reverse_split_date', value: ago(-5 * DAY), cell: 6, cls: 'reverse-split split-recent' },
    { field: 'reverse_split_date', value: ago(29 * DAY), cell: 6, cls: 'reverse-split split-recent' },
    { field: 'reverse_split_date', value: ago(31 * DAY), cell: 6, cls: 'reverse-split split-medium' },
    { field: 'reverse_split_date', value: ago(89 * DAY), cell: 6, cls: 'reverse-split split-medium' },
    { field: 'reverse_split_date', value: ago(91 * DAY), cell: 6, cls: 'reverse-split split-old' },
    // move
    { field: 'move_percent', value: 0, cell: 3, sel: '.move', cls: 'move positive', text: '+0.0%' },
    { field: 'move_percent', value: 12.34, cell: 3, sel: '.move', cls: 'move positive', text: '+12.3%' },
    { field: 'move_percent', value: -0.04, cell: 3, sel: '.move', cls: 'move negative', text: '-0.0%' },
    { field: 'move_percent', value: -7.5, cell: 3, sel: '.move', cls: 'move negative', text: '-7.5%' },
  ];
  {
    for (const c of cases) {
      const label = `${c.field}=${c.value}${c.scheme ? ` ${c.scheme[1]}` : ''}`;
      await t.test(label, () => {
        setSchemes('green-cyan-red', 'orange-magenta');
        if (c.scheme) state.colorSchemes[c.scheme[0]] = c.scheme[1];
        const [r1] = rowsOf({ [c.field]: c.value });
        let target = r1.children[c.cell];
        if (c.sel) target = target.querySelector(c.sel);
        assert.equal(target.className, c.cls);
        if (c.text) assert.equal(target.textContent, c.text);
      });
    }
  }
});

test('tier and kind badges', async (t) => {
  const kinds = [
    ['hod_break', 'HOD Break', 'type-badge type-hod'],
    ['lod_break', 'LOD Break', 'type-badge type-lod'],
    ['volume_acceleration', 'Vol Accel', 'type-badge type-vol'],
    ['top_reversal', 'Top Rev', 'type-badge type-top'],
    ['bottom_reversal', 'Bot Rev', 'type-badge type-bot'],
    ['squeeze', 'Squeeze', 'type-badge type-sq'],
    ['micro_squeeze', 'μSQZ', 'type-badge type-msq'],
    ['open_momentum', 'OM', 'type-badge type-om'],
    ['<i>gap</i>', '<i>gap</i>', 'type-badge'],
  ];
  {
    for (const [kind, caption, cls] of kinds) {
      await t.test(kind, () => {
        const [r1] = rowsOf({ alert_type: kind, alert_type_code: 'X' });
        const badge = r1.children[1].firstChild;
        assert.equal(badge.textContent, caption);
        assert.equal(badge.className, cls);
        assert.equal(badge.children.length, 0);
      });
    }
    for (const tier of ['A', 'B', 'C']) {
      await t.test(`tier ${tier}`, () => {
        const rows = rowsOf({ tier_display: tier });
        const lower = tier.toLowerCase();
        for (const row of rows) assert.ok(row.classList.contains(`tier-${lower}`));
        assert.equal(rows[0].children[7].firstChild.className, `tier-badge tier-${lower}`);
      });
    }
  }
});

test('country flags', async (t) => {
  const cases = [
    { country: 'usa', src: 'flags/us.svg', alt: 'US', text: 'usa' },
    { country: 'US', src: 'flags/us.svg', alt: 'US', text: 'US' },
    { country: 'gb', src: 'flags/gb.svg', alt: 'GB', text: 'gb' },
    { country: 'CYM', src: 'flags/ky.svg', alt: 'KY', text: 'CYM' },
    { country: 'XYZ', src: null, text: 'XYZ' },
    { country: 'U', src: null, text: 'U' },
    { country: '', src: null, text: '' },
    { country: null, src: null, text: '' },
    // Only two letters may reach the image address.
    { country: '..', src: null, text: '..' },
    { country: '"x', src: null, text: '"x' },
  ];
  {
    for (const c of cases) {
      await t.test(String(c.country), () => {
        const [, r2] = rowsOf({ country: c.country });
        const img = r2.children[1].querySelector('img');
        assert.equal(img ? img.getAttribute('src') : null, c.src);
        if (img) assert.equal(img.alt, c.alt);
        assert.equal(r2.children[1].textContent, c.text);
      });
    }
  }
});

test('details of HOD breaks', async (t) => {
  const cases = [
    { name: 'plain details of another kind', fields: { alert_type: 'lod_break', alert_type_code: 'L', details: 'd', break_count: 9 }, text: 'd', spans: [] },
    { name: 'reversal signals win', fields: { details: 'why', reversal_signals: ['wick', 'volume'] }, text: 'wick, volume', spans: ['reversal-signals'], title: 'why' },
    { name: 'count 1, no velocity', fields: { details: 'd', break_count: 1, break_velocity: 2.5 }, text: 'd #1', spans: ['break-count break-count-normal'] },
    { name: 'count 3 medium with velocity', fields: { details: 'd', break_count: 3, break_velocity: 2.25 }, text: 'd #3 2.3/min', spans: ['break-count break-count-medium', 'break-velocity'] },
    { name: 'count 5 high', fields: { details: 'd', break_count: 5 }, text: 'd #5', spans: ['break-count break-count-high'] },
    { name: 'count 4 medium', fields: { details: 'd', break_count: 4 }, text: 'd #4', spans: ['break-count break-count-medium'] },
    { name: 'accel below 2', fields: { details: 'd', acceleration_ratio: 1.95 }, text: 'd Accel:1.9x', spans: ['ratio-normal'] },
    { name: 'accel 2 medium', fields: { details: 'd', acceleration_ratio: 2 }, text: 'd Accel:2.0x', spans: ['ratio-medium-yr'] },
    { name: 'accel 5 high, whatever the scheme', fields: { details: 'd', acceleration_ratio: 5 }, text: 'd Accel:5.0x', spans: ['ratio-high-yr'] },
    { name: 'move from close 0', fields: { details: 'd', move_from_close: 0 }, text: 'd +0.0%close', spans: ['positive'] },
    { name: 'move from close negative', fields: { details: 'd', move_from_close: -4.26 }, text: 'd -4.3%close', spans: ['negative'] },
    { name: 'code H of another kind name', fields: { alert_type: 'x', alert_type_code: 'H', details: 'd', break_count: 2, break_velocity: 1, acceleration_ratio: 3, move_from_close: 1 }, text: 'd #2 Accel:3.0x 1.0/min +1.0%close', spans: ['break-count break-count-normal', 'ratio-medium-yr', 'break-velocity', 'positive'] },
  ];
  {
    setSchemes('green-cyan-red', 'orange-magenta');
    for (const c of cases) {
      await t.test(c.name, () => {
        const [, r2] = rowsOf(c.fields);
        const cell = r2.children[5];
        assert.equal(cell.textContent, c.text);
        // The cell may show only part of it: the whole text is its tooltip.
        assert.equal(cell.title, c.text);
        assert.deepEqual(Array.from(cell.children).map((e) => e.className), c.spans);
        if (c.title) assert.equal(cell.firstChild.title, c.title);
      });
    }
  }
});

test('news icon, keyword badges and headline row', async (t) => {
  const iconCases = [
    { name: 'no breaking news', fields: { has_breaking_news: false, news_headline: 'x', breaking_news_keywords: ['AI'] }, icon: null, keywords: '', row3: false },
    { name: '29 minutes old', fields: { has_breaking_news: true, latest_news_ts: ago(29 * MINUTE), news_sentiment: 0.7 }, icon: '⚡', color: 'rgb(34, 197, 94)', first: 'Breaking News (' },
    { name: '31 minutes old', fields: { has_breaking_news: true, latest_news_ts: ago(31 * MINUTE), news_sentiment: 0.7 }, icon: '📰', color: 'rgb(22, 163, 74)', first: 'Recent News (' },
    { name: 'negative, recent', fields: { has_breaking_news: true, news_sentiment: -0.7 }, icon: '⚡', color: 'rgb(239, 68, 68)', first: 'Breaking News' },
    { name: 'negative, old', fields: { has_breaking_news: true, news_sentiment: -0.9, latest_news_ts: ago(60 * MINUTE) }, icon: '📰', color: 'rgb(220, 38, 38)' },
    { name: 'neutral, no time', fields: { has_breaking_news: true, news_sentiment: 0.69 }, icon: '⚡', color: 'rgb(249, 115, 22)' },
    { name: 'neutral, old', fields: { has_breaking_news: true, latest_news_ts: ago(45 * MINUTE) }, icon: '📰', color: 'rgb(217, 119, 6)' },
  ];
  for (const c of iconCases) {
    await t.test(c.name, () => {
      const [r1] = rowsOf(c.fields);
      const icon = r1.children[2].querySelector('.news-icon');
      if (c.icon === null) {
        assert.equal(icon, null);
        assert.equal(r1.children[2].textContent, 'ABCD');
        return;
      }
      assert.equal(icon.textContent, c.icon);
      assert.equal(icon.style.color, c.color);
      assert.equal(r1.children[2].textContent, `ABCD ${c.icon}`);
      if (c.first) assert.ok(icon.title.split('\n')[0].startsWith(c.first), icon.title);
    });
  }
  await t.test('tooltip lines', () => {
    const [r1] = rowsOf({ has_breaking_news: true, news_headline: 'Deal', breaking_news_keywords: ['FDA', 'AI'], news_sentiment: 0.456 });
    assert.deepEqual(r1.children[2].querySelector('.news-icon').title.split('\n'),
      ['Breaking News', 'Deal', 'Keywords: FDA, AI', 'Sentiment: +0.46']);
    const [r1b] = rowsOf({ has_breaking_news: true, news_sentiment: -0.2 });
    assert.deepEqual(r1b.children[2].querySelector('.news-icon').title.split('\n'),
      ['Breaking News', 'Breaking news available', 'No keywords', 'Sentiment: -0.20']);
    const [r1c] = rowsOf({ has_breaking_news: true });
    assert.equal(r1c.children[2].querySelector('.news-icon').title.split('\n')[3], 'Sentiment: 0.00');
  });
  const keywordCases = [
    { keywords: ['FDA', 'AI', 'Crypto', 'merger', 'Prediction Market'], badges: [['FDA', 'news-badge news-badge-fda'], ['AI', 'news-badge news-badge-ai'], ['Crypto', 'news-badge news-badge-crypto']], text: 'FDA AI Crypto +2' },
    { keywords: ['Prediction Market', 'fda'], badges: [['Prediction Market', 'news-badge news-badge-pred'], ['fda', 'news-badge']], text: 'Prediction Market fda' },
    { keywords: ['a', 'b', 'c'], badges: [['a', 'news-badge'], ['b', 'news-badge'], ['c', 'news-badge']], text: 'a b c' },
    { keywords: [], badges: [], text: '' },
  ];
  for (const c of keywordCases) {
    await t.test(`keywords ${c.keywords.join('|')}`, () => {
      const [, r2] = rowsOf({ has_breaking_news: true, breaking_news_keywords: c.keywords });
      const cell = r2.children[6];
      assert.deepEqual(Array.from(cell.querySelectorAll('.news-badge')).map((b) => [b.textContent, b.className]), c.badges);
      assert.equal(cell.textContent, c.text);
      // Every keyword, the hidden ones too, is in the cell's tooltip.
      assert.equal(cell.title, c.keywords.join(', '));
      if (c.keywords.length) assert.equal(cell.firstChild.className, 'news-keywords');
    });
  }
  const long = 'x'.repeat(117) + 'abcd';
  const headlineCases = [
    { headline: 'y'.repeat(120), text: `⚡ ${'y'.repeat(120)}` },
    { headline: long, text: `⚡ ${'x'.repeat(117)}...` },
    { headline: '', row3: false },
    { headline: null, row3: false },
  ];
  for (const c of headlineCases) {
    await t.test(`headline of length ${c.headline ? c.headline.length : c.headline}`, () => {
      const rows = rowsOf({ has_breaking_news: true, news_headline: c.headline });
      if (c.row3 === false) {
        assert.equal(rows.length, 2);
        return;
      }
      assert.equal(rows.length, 3);
      assert.equal(rows[2].children[1].textContent, c.text);
    });
  }
  const sentimentCases = [[0.7, 'positive'], [0.69, 'neutral'], [undefined, 'neutral'], [-0.69, 'neutral'], [-0.7, 'negative']];
  for (const [sentiment, kind] of sentimentCases) {
    await t.test(`headline sentiment ${sentiment}`, () => {
      const rows = rowsOf({ has_breaking_news: true, news_headline: 'h', news_sentiment: sentiment });
      assert.equal(rows[2].children[1].className, `news-headline-cell news-headline-${kind}`);
    });
  }
});

// Alerts of every shape of row: a third row or none, a flag or none, each
// kind of details, news icons of both ages, keyword badges with and without
// the count of the rest, sparse fields.
const SHAPES = [
  { name: 'full', fields: {
    symbol: 'FULL', alert_type: 'volume_acceleration', alert_type_code: 'V', tier_display: 'A', float_display: '8.5M',
    float_shares: 8500000, reverse_split_date: ago(10 * DAY), country: 'USA', company_name: 'Full Corp', sector: 'Tech',
    industry: 'Chips', data_source: 'feed', subscription_type: 'pro', has_breaking_news: true, news_headline: 'Deal',
    latest_news_ts: ago(5 * MINUTE), news_sentiment: 0.8, breaking_news_keywords: ['FDA', 'AI', 'Crypto', 'merger'],
    bar_timestamp: ago(60000),
  } },
  { name: 'sparse', fields: { symbol: 'SPRS', alert_type: 'lod_break', alert_type_code: 'L', tier_display: 'C', move_percent: -2 } },
  { name: 'hod with every detail', fields: {
    symbol: 'HOD', break_count: 5, acceleration_ratio: 2.5, break_velocity: 1.25, move_from_close: -3.5, country: 'gb',
  } },
  { name: 'hod without details', fields: { symbol: 'HOD2', details: '', break_count: 1 } },
  { name: 'reversal signals', fields: { symbol: 'REV', alert_type: 'top_reversal', alert_type_code: 'T', reversal_signals: ['wick', 'volume'], country: 'XYZ' } },
  { name: 'old news, no headline', fields: { symbol: 'OLD', has_breaking_news: true, latest_news_ts: ago(40 * MINUTE), news_sentiment: -0.9, breaking_news_keywords: ['AI'] } },
  { name: 'headline, no keywords', fields: { symbol: 'HEAD', alert_type: 'squeeze', has_breaking_news: true, news_headline: 'Offer', news_sentiment: -0.75, tier_display: 'B' } },
  { name: 'unknown kind and tier', fields: { symbol: 'UNK', alert_type: 'mystery', alert_type_code: 'M', tier_display: 'Z', country: 'CAN' } },
];

// Rows that left a table, handed to createAlertRows to draw over, by class.
function sparesOf(rows) {
  const byClass = new Map();
  for (const row of rows) {
    const rowClass = ['alert-row-1', 'alert-row-2', 'alert-row-3'].find((c) => row.classList.contains(c));
    if (!byClass.has(rowClass)) byClass.set(rowClass, []);
    byClass.get(rowClass).push(row);
  }
  return { take: (rowClass) => (byClass.get(rowClass) || []).shift() || null, left: () => [...byClass.values()].flat() };
}

test('rows drawn over for another alert are the rows built for it, and keep their elements', async (t) => {
  // The rows to draw over: each shape's own rows, its rows as a group's
  // representative (expand icon and count before the kind badge), and its
  // rows after a flash (the class gone, an empty style left).
  const sources = [];
  for (const shape of SHAPES) {
    sources.push([`${shape.name}`, () => Array.from(createAlertRows(makeAlert(shape.fields), false).children)]);
    sources.push([`${shape.name} as a group`, () => {
      const alert = makeAlert(shape.fields);
      return Array.from(createGroupedAlertRows(alert, 3, [alert, alert, alert], false).children);
    }]);
  }
  sources.push(['flashed', () => {
    const rows = Array.from(createAlertRows(makeAlert(SHAPES[0].fields), true).children);
    for (const row of rows) {
      row.style.backgroundColor = 'rgba(59, 130, 246, 0.1)';
      row.classList.remove('new-row');
      row.style.removeProperty('background-color');
    }
    return rows;
  }]);
  for (const [sourceName, makeRows] of sources) {
    await t.test(`over ${sourceName}`, () => {
      for (const target of SHAPES) {
        for (const isNew of [false, true]) {
          const alert = makeAlert(target.fields);
          const fresh = Array.from(createAlertRows(alert, isNew).children);
          const old = makeRows();
          const spares = sparesOf(old);
          const drawn = Array.from(createAlertRows(alert, isNew, spares).children);
          assert.deepEqual(drawn.map((row) => row.outerHTML), fresh.map((row) => row.outerHTML), `${target.name}, new ${isNew}`);
          // Every row of the kinds it needs came from the spares.
          assert.ok(drawn.every((row) => old.includes(row) || !spares.left().length), target.name);
        }
      }
    });
  }
  await t.test('a row drawn over for an alert of its own shape makes no element', () => {
    for (const shape of SHAPES) {
      const old = Array.from(createAlertRows(makeAlert(shape.fields), false).children);
      const descendants = new Set(old.flatMap((row) => Array.from(row.querySelectorAll('*'))));
      const drawn = Array.from(createAlertRows(makeAlert(shape.fields), false, sparesOf(old)).children);
      assert.ok(drawn.every((row, i) => row === old[i]), shape.name);
      assert.ok(drawn.flatMap((row) => Array.from(row.querySelectorAll('*'))).every((node) => descendants.has(node)), shape.name);
    }
  });
});

// Every text of an alert 100 KB long: no cell, badge or tooltip of its rows
// shows more than the bound, and each shows the start of its text.
test('rows draw at most the first MAX_SHOWN_TEXT characters of any text of an alert', async (t) => {
  const long = {
    symbol: LONG_TEXT, company_name: LONG_TEXT, sector: LONG_TEXT, industry: LONG_TEXT, data_source: LONG_TEXT,
    subscription_type: LONG_TEXT, details: LONG_TEXT, country: LONG_TEXT, volume_display: LONG_TEXT,
    float_display: LONG_TEXT, tier_display: LONG_TEXT, has_breaking_news: true, news_headline: LONG_TEXT,
    breaking_news_keywords: [LONG_TEXT, LONG_TEXT, LONG_TEXT, LONG_TEXT], latest_news_ts: ago(MINUTE),
  };
  const cases = [
    { name: 'an alert of an unknown kind', fields: { ...long, alert_type: LONG_TEXT, alert_type_code: 'X' } },
    { name: 'a HOD break', fields: { ...long, alert_type: 'hod_break', alert_type_code: 'H', break_count: 3 } },
    { name: 'reversal signals', fields: { ...long, alert_type: 'top_reversal', reversal_signals: [LONG_TEXT, LONG_TEXT] } },
  ];
  const cut = `${LONG_TEXT.slice(0, MAX_SHOWN_TEXT)}...`;
  for (const c of cases) {
    await t.test(c.name, () => {
      const rows = rowsOf(c.fields);
      for (const row of rows) assert.ok(longestShownText(row) <= LONGEST_CUT_SHOWN, row.className);
      assert.equal(rows[0].children[2].firstChild.nodeValue, cut);
      assert.equal(rows[1].querySelector('.company-name').title, cut);
      const child = createGroupChildRows(makeAlert(c.fields), 'key');
      assert.ok(longestShownText(child) <= LONGEST_CUT_SHOWN);
      assert.equal(child.children[2].textContent, cut);
    });
  }
});
