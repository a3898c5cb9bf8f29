// The page state that the start-up's settings and the Clear button set, on
// the modules themselves (the page tests see only what the document shows).
import test from 'node:test';
import assert from 'node:assert/strict';
import { env, makeAlert } from '../support/page-env.mjs';

const { applyLoadedSettings, clearAlerts } = await import('../../../ui/page/core.js');
const { state } = await import('../../../ui/page/state.js');

test('loaded settings set the page state', async (t) => {
  const cases = [
    {
      name: 'missing keys take the defaults',
      settings: {},
      expect: {
        audioEnabled: false, soundVolume: 0.3, soundType: 'beep', max_float: 0, float: 'green-cyan-red',
        volume: 'orange-magenta', tier_b: true, filterNewsBySymbol: true, filterPatternsBySymbol: true,
      },
    },
    {
      name: 'explicit values',
      settings: {
        audio_alerts: true, sound_volume: 0, alert_sound: 'chime', max_float_filter: 20000000,
        float_color_scheme: 'green-yellow-red', volume_color_scheme: 'yellow-red',
        show_tier_b: false, show_squeeze: false, filter_news_by_symbol: false, filter_patterns_by_symbol: false,
      },
      expect: {
        audioEnabled: true, soundVolume: 0, soundType: 'chime', max_float: 20000000, float: 'green-yellow-red',
        volume: 'yellow-red', tier_b: false, squeeze: false, filterNewsBySymbol: false, filterPatternsBySymbol: false,
      },
    },
    {
      name: 'a float filter that no radio shows, a null volume, an empty scheme',
      settings: { max_float_filter: 15000000, sound_volume: null, float_color_scheme: '' },
      expect: { max_float: 15000000, soundVolume: 0.3, float: 'green-cyan-red' },
    },
    {
      name: 'only an exact false turns a filter off',
      settings: { show_tier_a: 0, show_hod_break: null, show_lod_break: false },
      expect: { tier_a: true, hod_break: true, lod_break: false },
    },
  ];
  const read = {
    audioEnabled: () => state.audioEnabled,
    soundVolume: () => state.soundVolume,
    soundType: () => state.soundType,
    float: () => state.colorSchemes.float,
    volume: () => state.colorSchemes.volume,
    filterNewsBySymbol: () => state.filterNewsBySymbol,
    filterPatternsBySymbol: () => state.filterPatternsBySymbol,
  };
  for (const c of cases) {
    await t.test(c.name, () => {
      applyLoadedSettings(c.settings);
      for (const [key, value] of Object.entries(c.expect)) {
        const got = read[key] ? read[key]() : state.filters[key];
        assert.equal(got, value, key);
      }
    });
  }
});

test('Clear empties every list of held alerts and the selection once the back end cleared', async () => {
  state.alerts = [makeAlert({ symbol: 'AAA' })];
  state.pausedAlerts = [makeAlert({ symbol: 'BBB' })];
  state.isPaused = true;
  state.selectedSymbols.add('AAA');
  state.lastClickedSymbol = 'AAA';
  state.symbolCounts.set('AAA', 1);
  state.symbolSearchQuery = 'aa';
  state.mutedSymbols.add('MUTED');
  env.answers.clear_alerts = null;
  await clearAlerts();
  assert.deepEqual(env.calls.map((c) => c.name), ['clear_alerts']);
  assert.deepEqual([state.alerts.length, state.pausedAlerts.length, state.selectedSymbols.size, state.symbolCounts.size],
    [0, 0, 0, 0]);
  assert.equal(state.lastClickedSymbol, null);
  assert.equal(state.symbolSearchQuery, '');
  assert.equal(state.isPaused, false);
  // What Clear leaves alone.
  assert.ok(state.mutedSymbols.has('MUTED'));
});

test('addresses in the console lose their login and nothing else', async () => {
  const { addressForLog } = await import('../../../ui/page/core.js');
  const cases = [
    ['https://alerts.example/api', 'https://alerts.example/api'],
    ['https://u:p@alerts.example:8443/x?y=1', 'https://***@alerts.example:8443/x?y=1'],
    ['http://u@h/', 'http://***@h/'],
    ['http://h/p?mail=a@b', 'http://h/p?mail=a@b'],
    ['', ''],
    [null, null],
    [undefined, undefined],
  ];
  for (const [input, expected] of cases) assert.equal(addressForLog(input), expected, String(input));
});
