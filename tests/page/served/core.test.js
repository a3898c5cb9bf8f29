// Start-up order, state loading, history merge, indicators, Reconnect, Clear,
// Always on Top, the render scheduler and the diagnostics lines.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, makeAlert, settle, deferred } = require('./harness');

const EVENTS_IN_ORDER = [
  'new-alert', 'connection-status', 'audio-alert', 'new-pattern',
  'pattern-connection-status', 'new-news', 'news-connection-status', 'news-context',
];

test('init subscribes to the eight events before it reads any state, then loads in order', async () => {
  const page = await openPage({
    answers: { get_settings: { max_alerts: 500 }, fetch_recent_alerts: [], fetch_recent_news: [] },
  });
  try {
    const sequence = page.host.calls.map((call) => `${call.kind}:${call.name}`);
    assert.deepEqual(sequence, [
      ...EVENTS_IN_ORDER.map((name) => `listen:${name}`),
      'invoke:get_alerts',
      'invoke:get_connection_status',
      'invoke:get_pattern_connection_status',
      'invoke:get_news_connection_status',
      'invoke:get_settings',
      'invoke:fetch_recent_alerts',
      'invoke:fetch_recent_news',
    ]);
    // Commands without parameters get no argument object; the two history
    // commands get an empty one so that the back end applies its limits.
    for (const call of page.host.calls.filter((c) => c.kind === 'invoke')) {
      if (call.name.startsWith('fetch_recent_')) assert.deepEqual(call.args, {}, call.name);
      else assert.equal(call.args, undefined, call.name);
    }
    assert.equal(page.logs[0].text, '[DIAG] Diagnostics started');
    assert.deepEqual(page.logged('error', ''), []);
  } finally {
    page.close();
  }
});

test('each subscription is awaited before the next one starts, and a failed one ends init', async () => {
  const pending = [];
  const page = await openPage({
    settle: false,
    hostSetup(host) {
      host.listenResult = () => {
        const gate = deferred();
        pending.push(gate);
        return gate.promise;
      };
    },
  });
  try {
    await settle();
    assert.deepEqual(page.host.calls.map((c) => c.name), ['new-alert']);
    pending[0].resolve(() => {});
    await settle();
    assert.deepEqual(page.host.calls.map((c) => c.name), ['new-alert', 'connection-status']);
    pending[1].reject('listen refused');
    await settle();
    assert.deepEqual(page.host.calls.map((c) => c.name), ['new-alert', 'connection-status']);
    assert.deepEqual(page.logged('error', '').map((l) => l.text), ['Start-up stopped: listen refused']);
  } finally {
    page.close();
  }
});

test('the page comes up and shows live alerts when later commands are missing', async () => {
  // Only the alert list and status commands exist in the back end.
  const page = await openPage({ answers: { get_alerts: [makeAlert({ symbol: 'HELD' })] } });
  try {
    assert.deepEqual(page.logged('error', '').map((line) => line.text), [
      'Failed to get settings: unknown command get_settings',
      'Failed to fetch historical alerts: unknown command fetch_recent_alerts',
      'Failed to fetch historical news: unknown command fetch_recent_news',
    ]);
    await page.host.emit('new-alert', makeAlert({ symbol: 'LIVE' }));
    // The arrival's rows and the counts show together, in the next frame.
    assert.deepEqual(page.firstRows().map((row) => row.dataset.symbol), ['HELD']);
    assert.equal(page.document.getElementById('stat-total-count').textContent, '1');
    page.runFrames();
    assert.deepEqual(page.firstRows().map((row) => row.dataset.symbol), ['LIVE', 'HELD']);
    assert.equal(page.document.getElementById('stat-total-count').textContent, '2');
    assert.deepEqual(page.scriptErrors, []);
  } finally {
    page.close();
  }
});

test('every failing start-up command is logged with its own text and the others still run', async () => {
  const page = await openPage({
    answers: {
      get_alerts: { reject: 'e1' },
      get_connection_status: { reject: 'e2' },
      get_pattern_connection_status: { reject: 'e3' },
      get_news_connection_status: { reject: 'e4' },
      get_settings: { reject: 'e5' },
      fetch_recent_alerts: { reject: 'e6' },
      fetch_recent_news: { reject: 'e7' },
    },
  });
  try {
    assert.deepEqual(page.logged('error', '').map((line) => line.text), [
      'Failed to get initial alerts: e1',
      'Failed to get connection status: e2',
      'Failed to get pattern connection status: e3',
      'Failed to get news connection status: e4',
      'Failed to get settings: e5',
      'Failed to fetch historical alerts: e6',
      'Failed to fetch historical news: e7',
    ]);
    // Wiring still happened: the sort headers respond.
    const price = page.document.querySelector('th[data-sort="price"]');
    price.click();
    assert.ok(price.classList.contains('sorted'));
  } finally {
    page.close();
  }
});

test('controls do nothing until init has wired them', async () => {
  const gate = deferred();
  const page = await openPage({ answers: { fetch_recent_alerts: () => gate.promise } });
  try {
    const pause = page.document.getElementById('pause-btn');
    pause.click();
    assert.equal(pause.textContent, 'Pause');
    gate.resolve([]);
    await settle();
    pause.click();
    assert.equal(pause.textContent, 'Resume (0)');
  } finally {
    page.close();
  }
});

// What the saved settings change on the page: the filter boxes and radios,
// the pane filters, the colour classes of the rows and the float filter. (The
// state they set is tested on the module itself, in core-state.test.mjs.)
test('loaded settings set the controls, the row colours and the float filter', async (t) => {
  const cases = [
    {
      name: 'missing keys take the defaults',
      settings: {},
      checked: { 'filter-tier-b': true, 'filter-float-off': true, 'filter-news-by-symbol': true },
      ratio: 'ratio-medium-om', float: 'float-low-gcr', banner: null, shown: 2,
    },
    {
      name: 'explicit values',
      settings: {
        audio_alerts: true, sound_volume: 0, alert_sound: 'chime', max_float_filter: 20000000,
        float_color_scheme: 'green-yellow-red', volume_color_scheme: 'yellow-red',
        show_tier_b: false, show_squeeze: false, filter_news_by_symbol: false, filter_patterns_by_symbol: false,
      },
      checked: {
        'filter-tier-b': false, 'filter-squeeze': false, 'filter-float-20m': true, 'filter-float-off': false,
        'filter-news-by-symbol': false, 'filter-patterns-by-symbol': false,
      },
      ratio: 'ratio-medium-yr', float: 'float-low-gyr', banner: 'Float ≤20M — 1 alert hidden', shown: 1,
    },
    {
      name: 'a float filter that no radio shows',
      settings: { max_float_filter: 15000000, sound_volume: null, float_color_scheme: '' },
      checked: { 'filter-float-off': true },
      ratio: 'ratio-medium-om', float: 'float-low-gcr', banner: 'Float ≤15M — 1 alert hidden', shown: 1,
    },
    {
      name: 'only an exact false turns a filter off',
      settings: { show_tier_a: 0, show_hod_break: null, show_lod_break: false },
      checked: { 'filter-tier-a': true, 'filter-hod': true, 'filter-lod': false },
      ratio: 'ratio-medium-om', float: 'float-low-gcr', banner: null, shown: 2,
    },
  ];
  // One time for both, so that the table shows them in the held order.
  const timestamp = new Date(Date.now() - 1000).toISOString();
  const held = [
    makeAlert({ symbol: 'LOWF', tier_display: 'A', volume_ratio: 2.0, float_shares: 5000000, timestamp }),
    makeAlert({ symbol: 'MIDF', tier_display: 'A', volume_ratio: 2.0, float_shares: 30000000, timestamp }),
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openPage({ answers: { get_alerts: held, get_settings: c.settings } });
      try {
        for (const [id, value] of Object.entries(c.checked)) {
          assert.equal(page.document.getElementById(id).checked, value, id);
        }
        const rows = page.firstRows();
        assert.equal(rows.length, c.shown);
        assert.equal(rows[0].querySelector('.volume-ratio').className, `volume-ratio ${c.ratio}`);
        assert.equal(rows[0].querySelector('td.float').className, `float ${c.float}`);
        const banner = page.document.getElementById('active-filter-banner');
        assert.equal(banner.classList.contains('hidden'), c.banner === null);
        if (c.banner) assert.equal(page.document.getElementById('filter-banner-text').textContent, c.banner);
        const line = page.logged('log', 'Loaded settings:');
        assert.equal(line.length, 1);
      } finally {
        page.close();
      }
    });
  }
});

test('history merge drops alerts already held and keeps the rest in answer order', async (t) => {
  const ts = '2026-12-15T10:00:00-05:00';
  const held = makeAlert({ symbol: 'AAA', timestamp: ts, alert_type_code: 'H' });
  const cases = [
    {
      name: 'duplicate of a held alert dropped, equal history alerts both kept',
      history: [
        makeAlert({ symbol: 'AAA', timestamp: ts, alert_type_code: 'H' }),
        makeAlert({ symbol: 'BBB', timestamp: ts, alert_type: 'lod_break', alert_type_code: 'L' }),
        makeAlert({ symbol: 'BBB', timestamp: ts, alert_type: 'lod_break', alert_type_code: 'L' }),
        makeAlert({ symbol: 'AAA', timestamp: ts, alert_type: 'volume_acceleration', alert_type_code: 'V' }),
      ],
      order: ['BBB', 'BBB', 'AAA', 'AAA'],
      kinds: ['LOD Break', 'LOD Break', 'Vol Accel', 'HOD Break'],
      log: 'Loaded 4 historical alerts from API (3 new after dedup)',
    },
    {
      name: 'all duplicates: logged with 0 new, nothing redrawn',
      history: [held, held, held, held, held],
      order: ['AAA'],
      kinds: ['HOD Break'],
      log: 'Loaded 5 historical alerts from API (0 new after dedup)',
    },
    {
      name: 'empty answer: nothing logged',
      history: [],
      order: ['AAA'],
      kinds: ['HOD Break'],
      log: null,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openPage({ answers: { get_alerts: [held], fetch_recent_alerts: c.history } });
      try {
        // One time for all: the default sort shows the held list's order.
        const rows = page.firstRows();
        assert.deepEqual(rows.map((r) => r.dataset.symbol), c.order);
        assert.deepEqual(rows.map((r) => r.querySelector('.type-badge').textContent), c.kinds);
        const lines = page.logged('log', 'Loaded ').filter((l) => l.text.includes('historical alerts'));
        assert.deepEqual(lines.map((l) => l.text), c.log ? [c.log] : []);
        page.runFrames();
        assert.equal(page.document.getElementById('stat-total-count').textContent, String(c.order.length));
      } finally {
        page.close();
      }
    });
  }
});

test('history merge also compares with alerts that arrived by event during start-up', async () => {
  const gate = deferred();
  const ts = '2026-12-15T15:00:00Z';
  const page = await openPage({ answers: { fetch_recent_alerts: () => gate.promise } });
  try {
    page.host.emit('new-alert', makeAlert({ symbol: 'EVT', timestamp: ts, alert_type_code: 'H' }));
    gate.resolve([
      makeAlert({ symbol: 'EVT', timestamp: ts, alert_type_code: 'H' }),
      makeAlert({ symbol: 'OLD', timestamp: ts, alert_type_code: 'H' }),
    ]);
    await settle();
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['OLD', 'EVT']);
    assert.equal(page.logged('log', 'Loaded 2 historical alerts from API (1 new after dedup)').length, 1);
  } finally {
    page.close();
  }
});

test('news history merge keys on the id, or the headline when the id is empty', async () => {
  const page = await openPage({
    answers: {
      fetch_recent_news: [
        { article_id: 'n1', headline: 'one', symbols: [], source: 'x', timestamp: '' },
        { article_id: '', headline: 'two', symbols: [], source: 'x', timestamp: '' },
        { article_id: 'n1', headline: 'again', symbols: [], source: 'x', timestamp: '' },
      ],
    },
  });
  try {
    // No articles were held yet, so history entries are not compared with each other.
    assert.equal(page.logged('log', 'Loaded 3 historical news from API (3 new after dedup)').length, 1);
  } finally {
    page.close();
  }
});

test('alert-feed indicator shows each status form', async (t) => {
  const cases = [
    { payload: { connected: true, protocol: 'QUIC' }, text: 'QUICConnected', protocol: 'QUIC', cls: 'status connected', log: 'Alerts connection status: Connected QUIC' },
    { payload: { connected: true }, text: 'Connected', protocol: null, cls: 'status connected', log: 'Alerts connection status: Connected ' },
    { payload: true, text: 'Connected', protocol: null, cls: 'status connected' },
    { payload: false, text: 'Disconnected', protocol: null, cls: 'status disconnected' },
    { payload: { connected: false }, text: 'Disconnected', protocol: null, cls: 'status disconnected', log: 'Alerts connection status: Disconnected ' },
    { payload: { connected: true, protocol: '<b>WS</b>' }, text: '<b>WS</b>Connected', protocol: '<b>WS</b>', cls: 'status connected' },
  ];
  const page = await openPage();
  try {
    const indicator = page.document.getElementById('connection-status');
    for (const c of cases) {
      await t.test(JSON.stringify(c.payload), () => {
        page.logs.length = 0;
        page.host.emit('connection-status', c.payload);
        assert.equal(indicator.textContent, c.text);
        assert.equal(indicator.className, c.cls);
        const protocolSpan = indicator.querySelector('.status-protocol');
        assert.equal(protocolSpan ? protocolSpan.textContent : null, c.protocol);
        assert.equal(indicator.querySelector('b'), null);
        if (c.log) assert.equal(page.logs[0].text, c.log);
      });
    }
  } finally {
    page.close();
  }
});

test('pane indicators take a bare boolean', async () => {
  const page = await openPage({ answers: { get_pattern_connection_status: true } });
  try {
    const pattern = page.document.getElementById('pattern-connection-status');
    const news = page.document.getElementById('news-connection-status');
    assert.equal(pattern.textContent, 'Connected');
    assert.equal(pattern.className, 'status connected small');
    assert.equal(news.className, 'status disconnected small');
    page.host.emit('news-connection-status', true);
    page.host.emit('pattern-connection-status', false);
    assert.equal(news.textContent, 'Connected');
    assert.equal(pattern.textContent, 'Disconnected');
    assert.equal(pattern.className, 'status disconnected small');
  } finally {
    page.close();
  }
});

test('Reconnect shows the reconnecting state until the next status event, or resets on failure', async (t) => {
  await t.test('success', async () => {
    const page = await openPage({ answers: { reconnect: null } });
    try {
      const indicator = page.document.getElementById('connection-status');
      page.document.getElementById('reconnect-btn').click();
      await settle();
      assert.equal(page.host.invoked('reconnect').length, 1);
      assert.equal(indicator.textContent, 'Reconnecting...');
      assert.equal(indicator.className, 'status reconnecting');
      assert.equal(page.logged('log', 'Manual reconnect requested').length, 1);
      page.host.emit('connection-status', { connected: true, protocol: 'WebSocket' });
      assert.equal(indicator.className, 'status connected');
    } finally {
      page.close();
    }
  });
  await t.test('failure', async () => {
    const page = await openPage({ answers: { reconnect: { reject: 'channel closed' } } });
    try {
      const indicator = page.document.getElementById('connection-status');
      page.document.getElementById('reconnect-btn').click();
      await settle();
      assert.equal(indicator.textContent, 'Disconnected');
      assert.equal(indicator.className, 'status disconnected');
      assert.equal(page.logged('error', 'Reconnect failed: channel closed').length, 1);
    } finally {
      page.close();
    }
  });
});

test('Clear empties the page lists only when the back end cleared, and ends a pause', async (t) => {
  const held = [makeAlert({ symbol: 'AAA' }), makeAlert({ symbol: 'BBB' })];
  await t.test('success while paused', async () => {
    const page = await openPage({ answers: { get_alerts: held, clear_alerts: null } });
    try {
      const doc = page.document;
      const pause = doc.getElementById('pause-btn');
      pause.click();
      page.host.emit('new-alert', makeAlert({ symbol: 'CCC' }));
      assert.equal(pause.textContent, 'Resume (1)');
      const search = doc.getElementById('symbol-search-input');
      search.value = 'aa';
      search.dispatchEvent(new page.window.Event('input'));
      doc.getElementById('clear-btn').click();
      await settle();
      assert.equal(search.value, '');
      assert.equal(pause.textContent, 'Pause');
      assert.equal(pause.classList.contains('paused'), false);
      assert.equal(doc.querySelector('#alert-tbody td.empty-state h3').textContent, 'No alerts yet');
      assert.equal(doc.getElementById('stat-total-count').textContent, '0');
      // The pause buffer went too: pausing again counts nothing, and
      // resuming brings nothing back.
      pause.click();
      assert.equal(pause.textContent, 'Resume (0)');
      pause.click();
      assert.ok(doc.querySelector('#alert-tbody td.empty-state'));
    } finally {
      page.close();
    }
  });
  await t.test('failure changes nothing', async () => {
    const page = await openPage({ answers: { get_alerts: held, clear_alerts: { reject: 'busy' } } });
    try {
      page.document.getElementById('clear-btn').click();
      await settle();
      assert.equal(page.firstRows().length, 2);
      assert.equal(page.document.getElementById('stat-total-count').textContent, '2');
      assert.equal(page.logged('error', 'Failed to clear alerts: busy').length, 1);
    } finally {
      page.close();
    }
  });
});

test('Always on Top sends the ticked state and keeps the box as the user left it on failure', async () => {
  const page = await openPage({ answers: { set_always_on_top: { reject: 'no window' } } });
  try {
    const box = page.document.getElementById('always-on-top');
    box.click();
    await settle();
    box.click();
    await settle();
    assert.deepEqual(page.host.invoked('set_always_on_top').map((c) => c.args), [{ enabled: true }, { enabled: false }]);
    assert.equal(page.logged('error', 'Failed to set always-on-top: no window').length, 2);
    assert.equal(box.checked, false);
  } finally {
    page.close();
  }
});

test('back-end events redraw at most once per animation frame', async () => {
  const page = await openPage();
  try {
    page.document.getElementById('group-alerts').click();
    for (let i = 0; i < 50; i++) page.host.emit('new-alert', makeAlert({ symbol: `S${i % 5}` }));
    // Nothing is drawn before the frame, and the fifty events asked for one.
    assert.ok(page.document.querySelector('#alert-tbody td.empty-state'));
    assert.equal(page.pendingFrames(), 1);
    assert.equal(page.runFrames(), 1);
    const groups = page.firstRows().filter((row) => !row.classList.contains('group-child'));
    assert.equal(groups.length, 5);
    assert.deepEqual(groups.map((row) => row.querySelector('.group-count').textContent), ['10', '10', '10', '10', '10']);
    assert.equal(page.document.getElementById('stat-hod-count').textContent, '50');
    // A fresh event after the flush asks for a fresh frame.
    page.host.emit('new-alert', makeAlert());
    assert.equal(page.pendingFrames(), 1);
  } finally {
    page.close();
  }
});

test('diagnostics report events per window and warn about a blocked thread', async () => {
  const page = await openPage();
  try {
    assert.deepEqual(page.intervals.map((i) => i.ms).sort((a, b) => a - b), [200, 10000]);
    for (let i = 0; i < 10; i++) page.host.emit('new-alert', makeAlert());
    page.clock.now += 10000;
    page.fireIntervals(10000);
    const report = page.logged('log', '[DIAG] 10 events');
    assert.deepEqual(report.map((l) => l.text), ['[DIAG] 10 events in 10.0s (1.0/s) | alerts: 10 | DOM rows: 20']);
    page.clock.now += 10000;
    page.fireIntervals(10000);
    assert.equal(page.logged('log', '[DIAG] 0 events').length, 0);
    assert.equal(page.logs.filter((l) => / events in /.test(l.text)).length, 1);

    page.clock.now += 150;
    page.fireIntervals(200);
    page.clock.now += 700;
    page.fireIntervals(200);
    // The first beat measures from the time the script loaded.
    assert.deepEqual(page.logged('warn', '[DIAG] JS thread').map((l) => l.text), [
      '[DIAG] JS thread was blocked for 20150ms',
      '[DIAG] JS thread was blocked for 700ms',
    ]);
  } finally {
    page.close();
  }
});

test('the version badge is filled by the inline script of the page', async () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const html = fs.readFileSync(path.resolve(__dirname, '..', '..', '..', 'ui', 'index.html'), 'utf8');
  const inline = html.match(/<script>([\s\S]*?)<\/script>/);
  assert.ok(inline, 'one inline script');
  const page = await openPage();
  try {
    assert.equal(page.document.getElementById('version-badge').textContent, '');
    page.window.eval(inline[1]);
    await settle();
    assert.equal(page.document.getElementById('version-badge').textContent, 'v0.9.139 (35d06695)');
  } finally {
    page.close();
  }
});

test('the settings line in the console never holds a login', async () => {
  const page = await openPage({
    answers: {
      get_settings: {
        api_url: 'https://trader:s3cret@alerts.example:8443/base',
        websocket_url: 'wss://trader:s3cret@alerts.example/api/ws/alerts',
      },
    },
  });
  try {
    const line = page.logged('log', 'Loaded settings:');
    assert.equal(line.length, 1);
    assert.match(line[0].text, /https:\/\/\*\*\*@alerts\.example:8443\/base/);
    assert.match(line[0].text, /wss:\/\/\*\*\*@alerts\.example\/api\/ws\/alerts/);
    assert.doesNotMatch(line[0].text, /s3cret|trader/);
  } finally {
    page.close();
  }
});
