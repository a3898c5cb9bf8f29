// The static page as served: every element the script relies on, its initial
// state before any script runs, markup the security policy would refuse, and
// the theme's named colours.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const UI_DIR = path.resolve(__dirname, '..', '..', '..', 'ui');
const html = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');
// The stylesheet's parts, in the order of the @import lines of ui/styles.css,
// and the stylesheet as served: the build's (TALLYVANE_PAGE_STYLES, set by the
// test registration), or the parts joined here as the build joins them (one
// blank line between two, ui/join_styles.cmake).
const styleList = fs.readFileSync(path.join(UI_DIR, 'styles.css'), 'utf8');
const styleParts = Array.from(styleList.matchAll(/@import "([^"]+)"/g), (match) => match[1]);
const joinedStyles = styleParts.map((part) => fs.readFileSync(path.join(UI_DIR, part), 'utf8')).join('\n');
const css = process.env.TALLYVANE_PAGE_STYLES ? fs.readFileSync(process.env.TALLYVANE_PAGE_STYLES, 'utf8') : joinedStyles;
// The page script's sources: the ES modules that the build bundles into main.js.
const PAGE_DIR = path.join(UI_DIR, 'page');
const moduleFiles = fs.readdirSync(PAGE_DIR).filter((name) => name.endsWith('.js'));
const mainJs = moduleFiles.map((name) => fs.readFileSync(path.join(PAGE_DIR, name), 'utf8')).join('\n');
const doc = new JSDOM(html).window.document;

test('document head and script order', () => {
  assert.equal(doc.documentElement.lang, 'en');
  assert.equal(doc.characterSet, 'UTF-8');
  assert.equal(doc.title, 'quillmere Redeziv');
  assert.equal(doc.querySelector('meta[name="viewport"]').content, 'width=device-width, initial-scale=1.0');
  assert.equal(doc.querySelector('link[rel="stylesheet"]').getAttribute('href'), 'styles.css');
  const scripts = Array.from(doc.querySelectorAll('script'));
  assert.equal(scripts.length, 2);
  assert.equal(scripts[0].getAttribute('src'), 'main.js');
  assert.equal(scripts[0].type, 'module');
  assert.equal(scripts[1].hasAttribute('src'), false);
  // The two scripts end the body.
  assert.equal(doc.body.lastElementChild, scripts[1]);
  assert.equal(scripts[1].previousElementSibling, scripts[0]);
  assert.match(scripts[1].textContent, /__HOST__\.core\.invoke\("get_version"\)/);
});

test('ids are unique and every id the script looks up exists', () => {
  const ids = Array.from(doc.querySelectorAll('[id]')).map((e) => e.id);
  assert.equal(new Set(ids).size, ids.length, 'duplicate id');
  const lookedUp = new Set();
  for (const match of mainJs.matchAll(/\$\('([a-z0-9-]+)'\)/g)) lookedUp.add(match[1]);
  for (const id of lookedUp) assert.ok(doc.getElementById(id), `missing #${id}`);
  assert.ok(lookedUp.size > 50);
});

test('initial state of the regions before any script runs', async (t) => {
  const cases = [
    ['connection-status', 'SPAN', 'Disconnected', 'status disconnected'],
    ['pattern-connection-status', 'SPAN', 'Disconnected', 'status disconnected small'],
    ['news-connection-status', 'SPAN', 'Disconnected', 'status disconnected small'],
    ['reconnect-btn', 'BUTTON', 'Reconnect'],
    ['pause-btn', 'BUTTON', 'Pause'],
    ['clear-btn', 'BUTTON', 'Clear'],
    ['settings-btn', 'BUTTON', 'Settings'],
    ['filters-all-btn', 'BUTTON', 'All'],
    ['filters-clear-btn', 'BUTTON', 'Clear'],
    ['unmute-all-btn', 'BUTTON', 'Unmute'],
    ['clear-symbols-btn', 'BUTTON', 'Clear'],
    ['active-filter-banner', 'DIV', null, 'active-filter-banner hidden'],
    ['filter-banner-text', 'SPAN', ''],
    ['filter-banner-clear', 'BUTTON', 'Clear'],
    ['filter-banner-dismiss', 'BUTTON', '×'],
    ['alert-tbody', 'TBODY', ''],
    ['symbol-list', 'DIV', ''],
    ['pattern-list', 'DIV', ''],
    ['news-list', 'DIV', ''],
    ['settings-modal', 'DIV', null, 'modal hidden'],
    ['context-menu', 'DIV', null, 'context-menu hidden'],
    ['news-modal', 'DIV', null, 'modal hidden'],
    ['dossier-panel', 'DIV', null, 'dossier-panel hidden'],
    ['version-badge', 'SPAN', ''],
    ['news-modal-content', 'DIV', 'Loading...'],
    ['news-modal-headline', null, 'News Article'],
    ['dossier-symbol-title', null, 'Symbol Details'],
    ['dossier-loading', 'DIV', 'Loading...'],
    ['volume-display', 'SPAN', '30%'],
    ['ctx-symbol-details', null, 'Symbol Details'],
    ['ctx-mute', null, 'Mute Symbol'],
    ['ctx-tradingview', null, 'Open TradingView'],
    ['ctx-copy', null, 'Copy Symbol'],
    ['ctx-add-pattern', null, 'Add to Pattern Watchlist'],
    ['ctx-remove-pattern', null, 'Remove from Pattern Watchlist'],
  ];
  for (const [id, tag, text, className] of cases) {
    await t.test(id, () => {
      const element = doc.getElementById(id);
      assert.ok(element, id);
      if (tag) assert.equal(element.tagName, tag);
      if (text !== null) assert.equal(element.textContent.trim(), text);
      if (className) assert.equal(element.className, className);
    });
  }
  await t.test('stat counts read 0', () => {
    for (const id of ['hod', 'lod', 'vol', 'om', 'top', 'bot', 'sq', 'msq', 'total']) {
      assert.equal(doc.getElementById(`stat-${id}-count`).textContent, '0', id);
    }
  });
  await t.test('filter pills: all lit but the float pills other than OFF', () => {
    for (const id of ['tier-a', 'tier-b', 'tier-c', 'hod', 'lod', 'vol', 'om', 'top', 'bot', 'squeeze', 'msq']) {
      const box = doc.getElementById(`filter-${id}`);
      assert.equal(box.type, 'checkbox');
      assert.equal(box.checked, true, id);
      assert.ok(box.nextElementSibling.classList.contains('pill'));
    }
    const radios = Array.from(doc.querySelectorAll('input[name="float-filter"]'));
    assert.deepEqual(radios.map((r) => [r.id, r.value, r.checked]), [
      ['filter-float-10m', '10000000', false],
      ['filter-float-20m', '20000000', false],
      ['filter-float-50m', '50000000', false],
      ['filter-float-off', '0', true],
    ]);
  });
  await t.test('switches start unticked, pane filters ticked', () => {
    assert.equal(doc.getElementById('always-on-top').checked, false);
    assert.equal(doc.getElementById('group-alerts').checked, false);
    assert.equal(doc.getElementById('pause-news').checked, false);
    assert.equal(doc.getElementById('filter-news-by-symbol').checked, true);
    assert.equal(doc.getElementById('filter-patterns-by-symbol').checked, true);
    assert.equal(doc.getElementById('news-list').getAttribute('tabindex'), '0');
  });
  await t.test('time range buttons with All active', () => {
    const buttons = Array.from(doc.querySelectorAll('.time-btn'));
    assert.deepEqual(buttons.map((b) => [b.textContent, b.dataset.range, b.classList.contains('active')]), [
      ['5m', '5', false], ['15m', '15', false], ['1h', '60', false], ['All', '0', true],
    ]);
  });
  await t.test('column captions', () => {
    const headers = Array.from(doc.querySelectorAll('.alert-table th'));
    assert.deepEqual(headers.map((h) => [h.textContent, h.dataset.sort, h.className]), [
      ['Time', 'time', 'sortable col-time'],
      ['Type', 'type', 'sortable col-type'],
      ['Symbol', 'symbol', 'sortable col-symbol'],
      ['Price', 'price', 'sortable col-price'],
      ['30s Vol', 'volume', 'sortable col-volume'],
      ['Float', 'float', 'sortable col-float'],
      ['R/S', 'split', 'sortable col-split'],
      ['Tier', 'tier', 'sortable col-tier'],
    ]);
    assert.equal(headers[4].title, '30-second window volume');
    for (const header of headers) assert.equal(header.lastElementChild.className, 'sort-icon');
  });
  await t.test('hidden-at-load elements', () => {
    for (const id of ['unmute-all-btn', 'startup-tip', 'dossier-content', 'dossier-load-more-alerts', 'dossier-load-more-news']) {
      assert.equal(doc.getElementById(id).style.display, 'none', id);
    }
  });
  await t.test('context menu order with separators', () => {
    const entries = Array.from(doc.getElementById('context-menu').children).map((e) => e.id || e.className);
    assert.deepEqual(entries, ['ctx-symbol-details', 'context-menu-separator', 'ctx-mute', 'ctx-tradingview', 'ctx-copy',
      'context-menu-separator', 'ctx-add-pattern', 'ctx-remove-pattern']);
  });
  await t.test('the settings form fields and options', () => {
    const options = (id) => Array.from(doc.getElementById(id).options).map((o) => [o.value, o.textContent]);
    assert.deepEqual(options('protocol'), [['ws', 'WebSocket'], ['quic', 'QUIC']]);
    assert.deepEqual(options('min-tier'), [['A', 'A (Best only)'], ['B', 'B (A + B)'], ['C', 'C (All alerts)']]);
    assert.deepEqual(options('alert-sound').map((o) => o[0]), ['beep', 'chime', 'ding', 'blip', 'alert']);
    assert.deepEqual(options('float-color-scheme').map((o) => o[0]), ['green-yellow-red', 'green-cyan-red']);
    assert.deepEqual(options('volume-color-scheme').map((o) => o[0]), ['yellow-red', 'orange-magenta']);
    assert.equal(doc.getElementById('api-key').type, 'password');
    const maxAlerts = doc.getElementById('max-alerts');
    assert.deepEqual([maxAlerts.type, maxAlerts.min, maxAlerts.max, maxAlerts.step], ['number', '100', '5000', '100']);
    assert.equal(doc.querySelector('#settings-form button[type="submit"]').textContent, 'Save');
  });
});

test('the served stylesheet is every part of ui/styles/, each once, joined in the order of ui/styles.css', () => {
  const onDisk = fs.readdirSync(path.join(UI_DIR, 'styles')).filter((name) => name.endsWith('.css'));
  assert.deepEqual([...styleParts].sort(), onDisk.map((name) => `styles/${name}`).sort());
  assert.ok(styleParts.length > 5);
  assert.equal(css, joinedStyles);
});

test('no markup that the security policy refuses', () => {
  for (const element of doc.querySelectorAll('*')) {
    for (const attribute of element.attributes) {
      assert.ok(!/^on/i.test(attribute.name), `event handler attribute ${attribute.name} on ${element.tagName}`);
      assert.ok(!/^\s*javascript:/i.test(attribute.value), `script address in ${attribute.name}`);
    }
  }
  // Nothing is loaded from another origin.
  for (const element of doc.querySelectorAll('[src], [href]')) {
    const address = element.getAttribute('src') || element.getAttribute('href');
    assert.ok(!/^[a-z]+:\/\//i.test(address) && !address.startsWith('//'), address);
  }
  assert.ok(!/@import|url\(\s*['"]?(https?:)?\/\//.test(css), 'stylesheet loads nothing from elsewhere');
  // The script builds no markup from texts and inserts no script elements.
  assert.ok(!/innerHTML|outerHTML|insertAdjacentHTML|document\.write/.test(mainJs));
  assert.ok(!/createElement\(['"]script/.test(mainJs));
});

test('table cells break no word and cut a text only with an ellipsis', () => {
  const cellRules = [...css.matchAll(/([^{}]*\b(?:td|th)\b[^{}]*)\{([^}]*)\}/g)];
  assert.ok(cellRules.length > 5);
  const clamped = [];
  for (const [, selector, body] of cellRules) {
    const name = selector.replace(/\/\*[^]*?\*\//g, '').trim();
    assert.ok(!/overflow-wrap:\s*anywhere|word-break:\s*break-all/.test(body), name);
    if (/overflow:\s*(hidden|clip)/.test(body)) assert.match(body, /text-overflow:\s*ellipsis/, name);
    if (/-webkit-line-clamp/.test(body)) {
      assert.match(body, /-webkit-line-clamp:\s*2;/, name);
      clamped.push(name);
    }
  }
  // The texts of the second row show at most two lines; the values of the
  // first row and the captions stay on one line.
  assert.ok(clamped.some((name) => /td\.details/.test(name) && /td\.sector-industry/.test(name) && /td\.source/.test(name)),
    clamped.join(' | '));
  assert.match(css, /\.alert-table tr\.alert-row-1 td\s*\{[^}]*white-space:\s*nowrap;/);
  assert.match(css, /\.alert-table thead th\s*\{[^}]*white-space:\s*nowrap;/);
  // An arrival's first flash ground lies over the tier grounds (tr.tier-a).
  assert.match(css, /\.alert-table tr\.new-row\s*\{\s*background-color:\s*rgba\(59, 130, 246, 0\.3\);/);
  // The micro-squeeze caption keeps its lower-case mu.
  assert.match(css, /\.type-badge\.type-msq\s*\{\s*text-transform:\s*none;/);
});

test('theme palette', () => {
  const palette = {
    '--bg-primary': '#1a1a2e',
    '--bg-secondary': '#16213e',
    '--bg-tertiary': '#0f3460',
    '--text-primary': '#e4e4e7',
    '--text-secondary': '#a1a1aa',
    '--text-muted': '#71717a',
    '--border-color': '#27272a',
    '--tier-a': '#22c55e',
    '--tier-a-bg': 'rgba(34, 197, 94, 0.1)',
    '--tier-b': '#eab308',
    '--tier-b-bg': 'rgba(234, 179, 8, 0.1)',
    '--tier-c': '#71717a',
    '--tier-c-bg': 'transparent',
    '--hod-color': '#22c55e',
    '--lod-color': '#ef4444',
    '--vol-color': '#3b82f6',
    '--top-color': '#f97316',
    '--bot-color': '#a855f7',
    '--om-color': '#06b6d4',
    '--connected': '#22c55e',
    '--disconnected': '#ef4444',
    '--accent': '#3b82f6',
  };
  const root = css.match(/:root\s*\{([^}]*)\}/)[1];
  assert.match(root, /color-scheme:\s*dark/);
  for (const [name, value] of Object.entries(palette)) {
    const escaped = name.replace(/[-]/g, '\\-');
    const match = root.match(new RegExp(`${escaped}:\\s*([^;]+);`));
    assert.ok(match, name);
    assert.equal(match[1].trim(), value, name);
  }
  // Classes the script switches have rules.
  for (const cls of ['hidden', 'active', 'sorted', 'desc', 'paused', 'selected', 'muted', 'connected', 'disconnected',
    'reconnecting', 'new-row', 'dragging', 'hiding', 'grouped', 'group-child', 'group-count', 'group-expand-icon',
    'empty-state', 'flag-icon', 'news-badge-fda', 'news-badge-crypto', 'news-badge-ai', 'news-badge-pred',
    'ratio-high-om', 'ratio-medium-om', 'ratio-high-yr', 'ratio-medium-yr', 'float-tiny-gcr', 'float-low-gcr',
    'float-high-gcr', 'float-tiny-gyr', 'float-low-gyr', 'float-high-gyr', 'split-recent', 'split-medium', 'split-old',
    'break-count-high', 'break-count-medium', 'break-count-normal', 'break-velocity', 'news-headline-positive',
    'news-headline-negative', 'news-headline-neutral', 'has-breaking-news', 'status-protocol']) {
    assert.ok(new RegExp(`\\.${cls}(?![a-z-])`).test(css), `.${cls}`);
  }
});
