// The page's three saves (the settings dialog's Save, the filter pills, the
// pane drag) on the page as served: each change joins the page's record at
// once, the saves go to the back end one after another, and each carries
// every change made before it, also when they start before an earlier
// answer or in one turn of the page; after a failed save the next one is
// built on the back end's record read again.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle, deferred } = require('./harness');

const SETTINGS = {
  websocket_url: '', api_key: 'K1-old-key', min_tier: 'C', max_alerts: 1000, audio_alerts: true,
  show_hod_break: true, show_lod_break: true, show_volume_accel: true, show_top_reversal: true,
  show_bottom_reversal: true, show_squeeze: true, show_micro_squeeze: true, show_open_momentum: true,
  show_tier_a: true, show_tier_b: true, show_tier_c: true, float_color_scheme: 'green-cyan-red',
  volume_color_scheme: 'orange-magenta', alert_sound: 'beep', sound_volume: 30, api_url: 'http://127.0.0.1:9100',
  bottom_panes_height: null, pattern_pane_ratio: null, filter_news_by_symbol: true, filter_patterns_by_symbol: true,
  max_float_filter: 0, startup_alerts_limit: 50, startup_news_limit: 20, protocol: 'ws', quic_url: 'quic://127.0.0.1:4433',
};

// The dialog's change, the filter click's and the drag's, as the records
// carry them.
const DIALOG = { max_alerts: 2500, api_key: 'K2-new-key' };
const FILTER = { show_tier_b: false };
const SIZES = { bottom_panes_height: 250, pattern_pane_ratio: 1 / 3 };

// A page whose update_settings calls each wait for the test's answer
// (answer(i) / fail(i, text)), and whose get_settings answers `held()`.
async function openSavingPage(held) {
  const pending = [];
  const page = await openPage({
    answers: {
      get_settings: () => held(),
      update_settings: () => {
        const answer = deferred();
        pending.push(answer);
        return answer.promise;
      },
    },
    windowSetup(window) {
      const size = (id, name, value) => Object.defineProperty(window.document.getElementById(id), name, { get: () => value });
      size('bottom-panes', 'offsetWidth', 1204);
      size('bottom-panes', 'offsetHeight', 250);
      size('news-pane', 'offsetWidth', 800);
    },
  });
  const alerts = [];
  page.window.alert = (text) => alerts.push(text);
  const { document, window } = page;
  const $ = (id) => document.getElementById(id);
  return {
    page,
    alerts,
    sent: () => page.host.invoked('update_settings').map((call) => call.args.settings),
    // The host's answer function runs a microtask after the call.
    answer: async (i) => { await settle(); pending[i].resolve(null); await settle(); },
    fail: async (i, text) => { await settle(); pending[i].reject(text); await settle(); },
    async openDialog() {
      $('settings-btn').click();
      await settle();
    },
    // The dialog's new maximum and key, and its Save; not awaited.
    saveDialog(maxAlerts = String(DIALOG.max_alerts)) {
      $('max-alerts').value = maxAlerts;
      $('api-key').value = DIALOG.api_key;
      $('settings-form').dispatchEvent(new window.Event('submit', { cancelable: true }));
    },
    clickTierB: () => $('filter-tier-b').click(),
    drag() {
      $('resize-handle-h').dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, clientY: 300 }));
      document.dispatchEvent(new window.MouseEvent('mouseup', { bubbles: true }));
    },
    form: () => ({ maxAlerts: $('max-alerts').value, apiKey: $('api-key').value }),
    dialogOpen: () => !$('settings-modal').classList.contains('hidden'),
  };
}

const record = (...changes) => Object.assign({}, SETTINGS, ...changes);

test('a filter click and a pane drag before the Save\'s answer keep the Save and wait their turn', async () => {
  let held = SETTINGS;
  const p = await openSavingPage(() => held);
  try {
    await p.openDialog();
    p.saveDialog();
    await settle();
    // The dialog stays open until the answer; the user cancels and goes on.
    p.page.document.getElementById('settings-cancel').click();
    p.clickTierB();
    p.drag();
    await settle();
    assert.deepEqual(p.sent(), [record(DIALOG)]);

    // The back end holds the Save's record now; the dialog opened meanwhile
    // shows the page's record, the changes on their way included.
    held = record(DIALOG);
    await p.openDialog();
    assert.deepEqual(p.form(), { maxAlerts: '2500', apiKey: 'K2-new-key' });
    p.page.document.getElementById('settings-cancel').click();

    await p.answer(0);
    assert.deepEqual(p.sent(), [record(DIALOG), record(DIALOG, FILTER)]);
    await p.answer(1);
    assert.deepEqual(p.sent(), [record(DIALOG), record(DIALOG, FILTER), record(DIALOG, FILTER, SIZES)]);
    await p.answer(2);
    assert.equal(p.sent().length, 3);

    // Reopened after the last answer, the dialog shows the saved values.
    held = record(DIALOG, FILTER, SIZES);
    await p.openDialog();
    assert.deepEqual(p.form(), { maxAlerts: '2500', apiKey: 'K2-new-key' });
    assert.deepEqual(p.alerts, []);
    assert.deepEqual(p.page.scriptErrors, []);
  } finally {
    p.page.close();
  }
});

test('a Save, a filter click and a pane drag in one turn are three saves, each with the changes before it', async () => {
  const p = await openSavingPage(() => SETTINGS);
  try {
    await p.openDialog();
    p.saveDialog();
    p.clickTierB();
    p.drag();
    assert.deepEqual(p.sent(), [record(DIALOG)]);
    for (let i = 0; i < 3; i++) await p.answer(i);
    assert.deepEqual(p.sent(), [record(DIALOG), record(DIALOG, FILTER), record(DIALOG, FILTER, SIZES)]);
    // The Save's answer closed the dialog.
    assert.ok(!p.dialogOpen());
  } finally {
    p.page.close();
  }
});

test('after a failed save the next one is built on the back end\'s record, read again', async (t) => {
  const cases = [
    {
      // The back end took the record, then the file could not be written.
      name: 'a Save that failed after the back end took its record',
      maxAlerts: '2500',
      failure: 'No space left on device (os error 28)',
      first: record(DIALOG),
      held: record(DIALOG),
      next: record(DIALOG, FILTER),
    },
    {
      // An empty maximum travels as null, which the back end refuses:
      // nothing changed there, and the filter click does not carry it.
      name: 'a Save whose record the back end refused',
      maxAlerts: '',
      failure: 'invalid args `settings` for command `update_settings`: invalid type: null, expected usize',
      first: record(DIALOG, { max_alerts: null }),
      held: SETTINGS,
      next: record(FILTER),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let held = SETTINGS;
      const p = await openSavingPage(() => held);
      try {
        await p.openDialog();
        p.saveDialog(c.maxAlerts);
        p.clickTierB();
        await settle();
        assert.deepEqual(p.sent(), [c.first]);
        held = c.held;
        await p.fail(0, c.failure);
        assert.deepEqual(p.alerts, [`Failed to save settings: ${c.failure}`]);
        assert.ok(p.dialogOpen());
        await p.answer(1);
        assert.deepEqual(p.sent(), [c.first, c.next]);
        // Between the two saves the page read the back end's record.
        const names = p.page.host.calls.filter((call) => call.kind === 'invoke').map((call) => call.name);
        assert.deepEqual(names.slice(-3), ['update_settings', 'get_settings', 'update_settings']);
        // A Save after it carries the filter click and the form as it is.
        p.saveDialog('3000');
        await settle();
        await p.answer(2);
        assert.deepEqual(p.sent()[2], record(c.held, FILTER, DIALOG, { max_alerts: 3000 }));
        assert.ok(!p.dialogOpen());
      } finally {
        p.page.close();
      }
    });
  }
});
