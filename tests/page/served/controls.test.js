// The whole page's start-up with the sidebar, sound, keyboard, resize and
// settings areas: the settings read at start reach the sounds, the pane sizes
// and the saves; shortcuts and handles act only once the start-up has wired
// them; the tip shows at its end.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle, deferred } = require('./harness');

const SETTINGS = {
  websocket_url: '', api_key: 'k-123', min_tier: 'C', max_alerts: 1000, audio_alerts: true,
  show_hod_break: true, show_lod_break: true, show_volume_accel: true, show_top_reversal: true,
  show_bottom_reversal: true, show_squeeze: true, show_micro_squeeze: true, show_open_momentum: true,
  show_tier_a: true, show_tier_b: true, show_tier_c: true, float_color_scheme: 'green-cyan-red',
  volume_color_scheme: 'orange-magenta', alert_sound: 'alert', sound_volume: 55, api_url: null,
  bottom_panes_height: null, pattern_pane_ratio: null, filter_news_by_symbol: true, filter_patterns_by_symbol: true,
  max_float_filter: 0, startup_alerts_limit: 50, startup_news_limit: 20, protocol: 'ws', quic_url: 'quic://127.0.0.1:4433',
};

test('the settings read at start set the sound of "audio-alert", and a filter click saves that record', async () => {
  const page = await openPage({ answers: { get_settings: SETTINGS, update_settings: null } });
  try {
    page.host.emit('audio-alert', null);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const tone = { frequency: 440, type: 'sawtooth', gain: 0.55 };
    assert.deepEqual(page.tones, [tone, tone]);

    page.document.getElementById('filter-tier-b').click();
    await settle();
    const saves = page.host.invoked('update_settings');
    assert.deepEqual(saves.map((c) => c.args), [{ settings: Object.assign({}, SETTINGS, { show_tier_b: false }) }]);
  } finally {
    page.close();
  }
});

test('shortcuts and handles do nothing until the start-up has wired them, then the tip shows', async () => {
  const gate = deferred();
  const page = await openPage({ answers: { get_settings: SETTINGS, fetch_recent_news: () => gate.promise, update_settings: null } });
  try {
    const { document, window } = page;
    const tip = document.getElementById('startup-tip');
    document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    const handle = document.getElementById('resize-handle-h');
    handle.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, clientY: 300 }));
    document.dispatchEvent(new window.MouseEvent('mouseup', { bubbles: true }));
    await settle();
    assert.ok(document.getElementById('settings-modal').classList.contains('hidden'));
    assert.equal(document.getElementById('pause-btn').textContent, 'Pause');
    assert.equal(page.host.invoked('update_settings').length, 0);
    assert.equal(tip.style.display, 'none');

    gate.resolve([]);
    await settle();
    assert.equal(tip.style.display, 'flex');
    document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    assert.equal(document.getElementById('pause-btn').textContent, 'Resume (0)');
    handle.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, clientY: 300 }));
    document.dispatchEvent(new window.MouseEvent('mouseup', { bubbles: true }));
    await settle();
    assert.equal(page.host.invoked('update_settings').length, 1);
  } finally {
    page.close();
  }
});

test('the saved pane sizes are applied at start', async (t) => {
  const cases = [
    { name: 'height and ratio', saved: { bottom_panes_height: 320, pattern_pane_ratio: 0.5 }, height: '320px', news: '500px' },
    { name: 'a height above the bounds is left to the style', saved: { bottom_panes_height: 900 }, height: '900px', news: '' },
    { name: 'a height of 0 and a ratio of 0', saved: { bottom_panes_height: 0, pattern_pane_ratio: 0 }, height: '', news: '' },
    { name: 'none saved', saved: {}, height: '', news: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openPage({
        answers: { get_settings: Object.assign({}, SETTINGS, c.saved) },
        windowSetup(window) {
          Object.defineProperty(window.document.getElementById('bottom-panes'), 'offsetWidth', { get: () => 1004 });
        },
      });
      try {
        assert.equal(page.document.getElementById('bottom-panes').style.height, c.height);
        assert.equal(page.document.getElementById('news-pane').style.width, c.news);
      } finally {
        page.close();
      }
    });
  }
});
