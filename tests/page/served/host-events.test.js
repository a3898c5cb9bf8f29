// Events as the shell delivers them: in batches, through the shell's own host
// object (ui/bridge/host_script.js), to the page as served.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, makeAlert, settle } = require('./harness');

test('a call through the shell host resolves with its answer and rejects with its error text', async () => {
  const viewError = new Error('the view failed');
  const notAReply = new Error('[1]');
  const page = await openPage({
    shellHost: true,
    answers: {
      x_value: { text: '</script> é 😀', n: [1, null, 2.5] },
      x_null: null,
      x_refused: { reject: 'API returned status 404 Not Found' },
      x_view: { viewRejects: viewError },
      x_view_json: { viewRejects: notAReply },
      x_view_text: { viewRejects: 'a text' },
    },
  });
  try {
    const { invoke } = page.window.__HOST__.core;
    // The answer is the page window's own value.
    assert.equal(JSON.stringify(await invoke('x_value', {})), '{"text":"</script> é 😀","n":[1,null,2.5]}');
    assert.equal(await invoke('x_null', {}), null);
    assert.equal(await invoke('get_version'), '0.9.139 (35d06695)');
    await assert.rejects(invoke('x_refused', {}), (e) => e === 'API returned status 404 Not Found');
    await assert.rejects(invoke('no_such', {}), (e) => e === 'unknown command no_such');
    // A rejection that carries no reply of the shell passes as it is.
    await assert.rejects(invoke('x_view', {}), (e) => e === viewError);
    await assert.rejects(invoke('x_view_json', {}), (e) => e === notAReply);
    await assert.rejects(invoke('x_view_text', {}), (e) => e === 'a text');
  } finally {
    page.close();
  }
});

test('each event of a batch reaches its handlers on its own, in order, with its payload', async () => {
  const page = await openPage({ shellHost: true });
  try {
    const seen = [];
    const { listen } = page.window.__HOST__.event;
    await listen('x-one', (e) => seen.push(`first ${e.event} ${JSON.stringify(e.payload)}`));
    await listen('x-one', (e) => {
      seen.push(`second ${e.event} ${JSON.stringify(e.payload)}`);
      if (e.payload === 'throw') throw new Error('handler failed');
    });
    await listen('x-two', (e) => seen.push(`two ${JSON.stringify(e.payload)}`));
    const errors = page.logs.filter((line) => line.level === 'error').length;
    page.deliver([
      ['x-one', '1'],
      ['x-nobody', '"not stored"'],
      ['x-two', '{"text":"</script>\'\\"\\\\\u2028 é 😀","n":[1,null]}'],
      ['x-one', '"throw"'],
      ['x-two', '{not json'],
      ['x-one', 'true'],
    ]);
    assert.deepEqual(seen, [
      'first x-one 1', 'second x-one 1',
      'two {"text":"</script>\'\\"\\\\\u2028 é 😀","n":[1,null]}',
      'first x-one "throw"', 'second x-one "throw"',
      'first x-one true', 'second x-one true',
    ]);
    // The failing handler and the payload that is not JSON are logged; the
    // events after them still arrive.
    assert.equal(page.logs.filter((line) => line.level === 'error').length - errors, 2);

    // Nothing is kept for a handler registered later.
    const late = [];
    await listen('x-nobody', (e) => late.push(e.payload));
    page.deliver([['x-nobody', '2']]);
    assert.deepEqual(late, [2]);
  } finally {
    page.close();
  }
});

test('the page subscribes through the shell host and shows the alerts of a batch', async () => {
  const page = await openPage({ shellHost: true, answers: { get_alerts: [makeAlert({ symbol: 'HELD' })] } });
  try {
    assert.deepEqual(page.host.calls.filter((c) => c.kind === 'listen').map((c) => c.name), [
      'new-alert', 'connection-status', 'audio-alert', 'new-pattern',
      'pattern-connection-status', 'new-news', 'news-connection-status', 'news-context',
    ]);
    await page.deliver([
      ['new-alert', JSON.stringify(makeAlert({ symbol: 'ONE' }))],
      ['connection-status', '{"connected":false}'],
      ['new-alert', JSON.stringify(makeAlert({ symbol: 'TWO' }))],
    ]);
    assert.equal(page.document.getElementById('connection-status').textContent, 'Disconnected');
    // The rows and the counts of a batch show together in one frame, as
    // those of events one by one.
    assert.equal(page.pendingFrames(), 1);
    page.runFrames();
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['TWO', 'ONE', 'HELD']);
    assert.equal(page.document.getElementById('stat-total-count').textContent, '3');
  } finally {
    page.close();
  }
});

// A burst reaches the page as batches of at most the alerts it holds (the
// shell drops older ones): the page keeps the newest of them, its body stays
// within its row limit and the redraws of the whole batch take one frame.
test('a batch larger than the alert cap leaves the newest alerts held', async () => {
  const page = await openPage({ shellHost: true, answers: { get_settings: { max_alerts: 300 } } });
  try {
    await settle();
    const base = Date.now() - 60000;
    const events = [];
    for (let i = 0; i < 1000; i++) {
      const alert = makeAlert({ symbol: `B${String(i).padStart(4, '0')}`, timestamp: new Date(base + i).toISOString() });
      events.push(['new-alert', JSON.stringify(alert)]);
      if (i % 3 === 0) events.push(['audio-alert', 'null']);
    }
    await page.deliver(events);
    // One frame for the whole batch: its rows and the counts; it asks for one
    // more, the first chunk of the rows below the first screen.
    assert.equal(page.pendingFrames(), 1);
    page.runFrames();
    assert.ok(page.rows().length <= 600);
    assert.equal(page.firstRows()[0].dataset.symbol, 'B0999');
    assert.equal(page.pendingFrames(), 1);
    assert.equal(page.document.getElementById('stat-total-count').textContent, '300');
    // Oldest held first: the 300 newest are held, no more.
    const time = page.document.querySelector('th[data-sort="time"]');
    time.click();
    assert.equal(page.firstRows()[0].dataset.symbol, 'B0700');
  } finally {
    page.close();
  }
});

// Each batch is one task of the page: the audio alerts of one batch sound
// once (a burst holds no oscillator per alert), those of separate batches
// (events that came alone) each sound.
test('the audio alerts of one batch sound once, those of separate batches each', async () => {
  const page = await openPage({ shellHost: true });
  try {
    await settle();
    const withSound = (symbol) => [['new-alert', JSON.stringify(makeAlert({ symbol }))], ['audio-alert', 'null']];
    const burst = [];
    for (let i = 0; i < 300; i++) burst.push(...withSound(`B${i}`));
    page.deliver(burst);
    assert.equal(page.tones.length, 1);
    await settle();
    page.deliver(withSound('ONE'));
    await settle();
    page.deliver([['audio-alert', 'null']]);
    assert.equal(page.tones.length, 3);
    page.runFrames();
    assert.equal(page.document.getElementById('stat-total-count').textContent, '301');
  } finally {
    page.close();
  }
});
