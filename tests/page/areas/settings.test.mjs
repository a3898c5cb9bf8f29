// The settings dialog on its module: filling the form from a record (with the
// back end's defaults for missing keys, and what the program applies for
// values the fields cannot show), the record a Save sends with its trimming
// rules and the values it keeps, what a successful and a failed save change,
// the guard of a save before the record was read, the key field, and that
// the key never reaches the console.
import test from 'node:test';
import assert from 'node:assert/strict';
import { env, makeAlert } from '../support/page-env.mjs';

const { openSettings, populateSettingsForm, saveSettings, toggleSettings, wireSettingsControls } =
  await import('../../../ui/page/settings.js');
const { state } = await import('../../../ui/page/state.js');
// The page's entry connects the areas to each other, as in the page.
await import('../../../ui/page/core.js');

const { document, window } = env;
wireSettingsControls();
const $ = (id) => document.getElementById(id);
const settle = () => new Promise((resolve) => setImmediate(resolve));

const alerts = [];
window.alert = (text) => alerts.push(text);

const modal = $('settings-modal');
const form = $('settings-form');

// A whole record as get_settings answers it.
const RECORD = {
  websocket_url: '', api_key: 'sk-live-123', min_tier: 'B', max_alerts: 2500, audio_alerts: false,
  show_hod_break: true, show_lod_break: true, show_volume_accel: true, show_top_reversal: true,
  show_bottom_reversal: true, show_squeeze: true, show_micro_squeeze: true, show_open_momentum: true,
  show_tier_a: true, show_tier_b: true, show_tier_c: true, float_color_scheme: 'green-yellow-red',
  volume_color_scheme: 'yellow-red', alert_sound: 'chime', sound_volume: 0, api_url: 'http://127.0.0.1:9100',
  bottom_panes_height: 333, pattern_pane_ratio: 0.25, filter_news_by_symbol: true, filter_patterns_by_symbol: false,
  max_float_filter: 0, startup_alerts_limit: 0, startup_news_limit: 40, protocol: 'quic', quic_url: 'quic://127.0.0.1:4433',
};

const FIELDS = ['api-url', 'protocol', 'quic-url', 'api-key', 'min-tier', 'max-alerts', 'startup-alerts-limit',
  'startup-news-limit', 'alert-sound', 'sound-volume', 'float-color-scheme', 'volume-color-scheme'];

function formValues() {
  const values = Object.fromEntries(FIELDS.map((id) => [id, $(id).value]));
  values['audio-alerts'] = $('audio-alerts').checked;
  values['volume-display'] = $('volume-display').textContent;
  return values;
}

function setFields(values) {
  for (const [id, value] of Object.entries(values)) {
    if (id === 'audio-alerts') $(id).checked = value;
    else $(id).value = value;
  }
}

function resetPage() {
  state.currentSettings = null;
  state.audioEnabled = true;
  state.soundType = 'beep';
  state.soundVolume = 0.3;
  state.colorSchemes.float = 'green-cyan-red';
  state.colorSchemes.volume = 'orange-magenta';
  state.filterNewsBySymbol = true;
  state.filterPatternsBySymbol = true;
  for (const k of Object.keys(state.filters)) state.filters[k] = k === 'max_float' ? 0 : true;
  modal.classList.add('hidden');
  alerts.length = 0;
  env.calls.length = 0;
  env.answers.update_settings = null;
  delete env.answers.get_settings;
}

test('the form is filled from a record, and a record lacking keys fills it with the defaults', async (t) => {
  // The fields of a record that has none of the keys.
  const DEFAULT_FORM = {
    'api-url': '', protocol: 'ws', 'quic-url': '', 'api-key': '', 'min-tier': 'C', 'max-alerts': '1000',
    'startup-alerts-limit': '50', 'startup-news-limit': '20', 'alert-sound': 'beep', 'sound-volume': '30',
    'float-color-scheme': 'green-cyan-red', 'volume-color-scheme': 'orange-magenta', 'audio-alerts': true,
    'volume-display': '30%',
  };
  const cases = [
    {
      name: 'a whole record',
      settings: RECORD,
      expect: {
        'api-url': 'http://127.0.0.1:9100', protocol: 'quic', 'quic-url': 'quic://127.0.0.1:4433', 'api-key': 'sk-live-123',
        'min-tier': 'B', 'max-alerts': '2500', 'startup-alerts-limit': '0', 'startup-news-limit': '40',
        'alert-sound': 'chime', 'sound-volume': '0', 'float-color-scheme': 'green-yellow-red',
        'volume-color-scheme': 'yellow-red', 'audio-alerts': false, 'volume-display': '0%',
      },
    },
    { name: 'an empty record', settings: {}, expect: DEFAULT_FORM },
    {
      name: 'nulls and empty texts',
      settings: {
        api_url: null, api_key: null, protocol: '', quic_url: null, min_tier: null, max_alerts: null, audio_alerts: null,
        alert_sound: '', sound_volume: null, float_color_scheme: '', volume_color_scheme: null,
        startup_alerts_limit: null, startup_news_limit: null,
      },
      expect: DEFAULT_FORM,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      state.soundVolume = 0.3;
      populateSettingsForm(c.settings);
      const got = formValues();
      for (const [id, value] of Object.entries(c.expect)) assert.equal(got[id], value, id);
      // Filling moves the slider, not the gain in effect.
      assert.equal(state.soundVolume, 0.3);
    });
  }
});

test('a value the dialog cannot show is shown as the program applies it and kept by a Save that changes nothing', async (t) => {
  // A record whose filter keys are those of the page after resetPage().
  const BASE = Object.assign({}, RECORD, { filter_patterns_by_symbol: true });
  // values: the record's keys; shows: what the fields show; change: a field
  // set to another value before a second Save, and what that Save sends.
  const cases = [
    { values: { min_tier: 'a' }, shows: { 'min-tier': 'A' }, change: ['min-tier', 'B', { min_tier: 'B' }] },
    { values: { min_tier: 'b' }, shows: { 'min-tier': 'B' }, change: ['min-tier', 'C', { min_tier: 'C' }] },
    { values: { min_tier: 'c' }, shows: { 'min-tier': 'C' }, change: ['min-tier', 'A', { min_tier: 'A' }] },
    { values: { min_tier: 'Z' }, shows: { 'min-tier': 'C' }, change: ['min-tier', 'B', { min_tier: 'B' }] },
    { values: { min_tier: ' A' }, shows: { 'min-tier': 'C' } },
    { values: { min_tier: '' }, shows: { 'min-tier': 'C' } },
    { values: { protocol: 'QUIC' }, shows: { protocol: 'ws' }, change: ['protocol', 'quic', { protocol: 'quic' }] },
    { values: { protocol: '' }, shows: { protocol: 'ws' } },
    {
      values: { api_url: ' http://127.0.0.1:9100/ ', quic_url: '\tquic://127.0.0.1:4433 ', api_key: ' sk key ' },
      shows: { 'api-url': ' http://127.0.0.1:9100/ ', 'quic-url': '\tquic://127.0.0.1:4433 ', 'api-key': ' sk key ' },
      change: ['api-url', ' http://127.0.0.1:9200/ ', { api_url: 'http://127.0.0.1:9200/' }],
    },
    // An empty address is not none (it is used as it is), nor is an empty key.
    { values: { api_url: '', api_key: '', quic_url: '' }, shows: { 'api-url': '', 'api-key': '', 'quic-url': '' } },
    { values: { api_url: null, api_key: null }, shows: { 'api-url': '', 'api-key': '' } },
    {
      values: { float_color_scheme: 'sunset', volume_color_scheme: 'neon' },
      shows: { 'float-color-scheme': 'green-yellow-red', 'volume-color-scheme': 'yellow-red' },
      change: ['float-color-scheme', 'green-cyan-red', { float_color_scheme: 'green-cyan-red' }],
    },
    {
      values: { float_color_scheme: '', volume_color_scheme: '' },
      shows: { 'float-color-scheme': 'green-cyan-red', 'volume-color-scheme': 'orange-magenta' },
    },
    { values: { alert_sound: 'siren' }, shows: { 'alert-sound': 'beep' }, change: ['alert-sound', 'ding', { alert_sound: 'ding' }] },
    { values: { alert_sound: '' }, shows: { 'alert-sound': 'beep' } },
    {
      values: { sound_volume: 255 }, shows: { 'sound-volume': '100', 'volume-display': '255%' },
      change: ['sound-volume', '40', { sound_volume: 40 }],
    },
    {
      values: { max_alerts: 9007199254740991, startup_alerts_limit: -1, startup_news_limit: 100000 },
      shows: { 'max-alerts': '9007199254740991', 'startup-alerts-limit': '-1', 'startup-news-limit': '100000' },
      change: ['max-alerts', '500', { max_alerts: 500 }],
    },
    { values: { max_alerts: 0 }, shows: { 'max-alerts': '0' } },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.values), async () => {
      resetPage();
      const record = Object.assign({}, BASE, c.values);
      env.answers.get_settings = record;
      env.answers.update_settings = null;
      await openSettings();
      const got = formValues();
      for (const [id, value] of Object.entries(c.shows)) assert.equal(got[id], value, id);

      // Save without touching anything: the record goes back as it came.
      await saveSettings(new window.Event('submit', { cancelable: true }));
      assert.deepEqual(alerts, []);
      const saves = () => env.calls.filter((call) => call.name === 'update_settings').map((call) => call.args.settings);
      assert.deepEqual(saves(), [record]);
      assert.deepEqual(state.currentSettings, record);

      if (!c.change) return;
      const [id, value, sent] = c.change;
      await openSettings();
      $(id).value = value;
      await saveSettings(new window.Event('submit', { cancelable: true }));
      assert.deepEqual(saves()[1], Object.assign({}, record, sent));
      // Set back to what it showed, the field keeps the record's value again
      // (the back end here still answers the first record).
      await openSettings();
      $(id).value = value;
      $(id).value = c.shows[id];
      await saveSettings(new window.Event('submit', { cancelable: true }));
      assert.deepEqual(saves()[2], record);
    });
  }
});

test('the schemes in effect of a record with an empty scheme: the table\'s defaults, and the filter saves keep it', async () => {
  resetPage();
  const { applyLoadedSettings } = await import('../../../ui/page/core.js');
  const { saveFilterSettings } = await import('../../../ui/page/settings.js');
  const record = Object.assign({}, RECORD, { float_color_scheme: '', volume_color_scheme: 'neon' });
  state.currentSettings = record;
  applyLoadedSettings(record);
  assert.deepEqual(state.colorSchemes, { float: 'green-cyan-red', volume: 'neon' });
  env.calls.length = 0;
  await saveFilterSettings();
  const sent = env.calls.find((call) => call.name === 'update_settings').args.settings;
  assert.equal(sent.float_color_scheme, '');
  assert.equal(sent.volume_color_scheme, 'neon');
  // A Save of the dialog that keeps the empty scheme keeps the same colours.
  env.answers.get_settings = record;
  await openSettings();
  await saveSettings(new window.Event('submit', { cancelable: true }));
  assert.deepEqual(state.colorSchemes, { float: 'green-cyan-red', volume: 'neon' });
  assert.equal(state.currentSettings.float_color_scheme, '');
});

test('Save sends the whole record: the fields trimmed and read, the filter state, the other keys kept', async (t) => {
  const filled = {
    'api-url': '  http://10.0.0.1:9100/ \t', protocol: 'ws', 'quic-url': '  ', 'api-key': '  new-key  ', 'min-tier': 'A',
    'max-alerts': '250.9', 'startup-alerts-limit': '0', 'startup-news-limit': '30', 'audio-alerts': true,
    'alert-sound': 'alert', 'sound-volume': '65', 'float-color-scheme': 'green-cyan-red',
    'volume-color-scheme': 'orange-magenta',
  };
  const sent = {
    api_url: 'http://10.0.0.1:9100/', api_key: 'new-key', protocol: 'ws', quic_url: '', min_tier: 'A', max_alerts: 250,
    audio_alerts: true, alert_sound: 'alert', sound_volume: 65, float_color_scheme: 'green-cyan-red',
    volume_color_scheme: 'orange-magenta', startup_alerts_limit: 0, startup_news_limit: 30,
  };
  const cases = [
    { name: 'filled fields', fields: filled, sent },
    {
      name: 'empty fields',
      fields: Object.assign({}, filled, { 'api-url': ' ', 'api-key': '', 'max-alerts': '', 'startup-alerts-limit': '',
        'startup-news-limit': '' }),
      // An empty key deletes the stored one; an empty maximum travels as
      // null, which the back end refuses.
      sent: Object.assign({}, sent, { api_url: null, api_key: null, max_alerts: null, startup_alerts_limit: 50,
        startup_news_limit: 20 }),
    },
    {
      name: 'the filter state of the page',
      fields: filled,
      before: () => {
        state.filters.squeeze = false;
        state.filters.tier_c = false;
        state.filters.max_float = 50000000;
        state.filterNewsBySymbol = false;
      },
      sent: Object.assign({}, sent, { show_squeeze: false, show_tier_c: false, max_float_filter: 50000000,
        filter_news_by_symbol: false, filter_patterns_by_symbol: true }),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      resetPage();
      state.currentSettings = Object.assign({}, RECORD);
      if (c.before) c.before();
      const filters = {
        show_hod_break: state.filters.hod_break, show_lod_break: state.filters.lod_break,
        show_volume_accel: state.filters.volume_acceleration, show_top_reversal: state.filters.top_reversal,
        show_bottom_reversal: state.filters.bottom_reversal, show_squeeze: state.filters.squeeze,
        show_micro_squeeze: state.filters.micro_squeeze, show_open_momentum: state.filters.open_momentum,
        show_tier_a: state.filters.tier_a, show_tier_b: state.filters.tier_b, show_tier_c: state.filters.tier_c,
        filter_news_by_symbol: state.filterNewsBySymbol, filter_patterns_by_symbol: state.filterPatternsBySymbol,
        max_float_filter: state.filters.max_float,
      };
      modal.classList.remove('hidden');
      setFields(c.fields);
      form.dispatchEvent(new window.Event('submit', { cancelable: true }));
      await settle();
      const saves = env.calls.filter((call) => call.name === 'update_settings');
      assert.equal(saves.length, 1);
      const record = saves[0].args.settings;
      // websocket_url and the pane sizes travel unchanged from the copy.
      assert.deepEqual(record, Object.assign({}, RECORD, filters, c.sent));
      assert.equal(Object.keys(record).length, 30);
      assert.deepEqual(Object.keys(saves[0].args), ['settings']);
    });
  }
});

test('a successful Save applies the record to the page and closes the dialog', async () => {
  resetPage();
  state.currentSettings = Object.assign({}, RECORD);
  state.alerts = [makeAlert({ float_shares: 5000000, volume_ratio: 2 })];
  env.runFrames();
  populateSettingsForm(RECORD);
  modal.classList.remove('hidden');
  setFields({ 'audio-alerts': true, 'alert-sound': 'blip', 'sound-volume': '45', 'float-color-scheme': 'green-cyan-red' });
  await saveSettings(new window.Event('submit', { cancelable: true }));
  assert.ok(modal.classList.contains('hidden'));
  assert.deepEqual([state.audioEnabled, state.soundType, state.soundVolume, state.colorSchemes.float, state.colorSchemes.volume],
    [true, 'blip', 0.45, 'green-cyan-red', 'yellow-red']);
  // The copy is now the record sent.
  assert.deepEqual(state.currentSettings, env.calls.find((c) => c.name === 'update_settings').args.settings);
  assert.equal(state.currentSettings.alert_sound, 'blip');
  // The colours changed: the table was drawn anew in the new schemes.
  const row = document.querySelector('#alert-tbody tr.alert-row-1');
  assert.match(row.querySelector('td.float').className, /-gcr$/);
  assert.match(row.querySelector('.volume-ratio').className, /-yr$/);
});

test('a failed Save tells the user, keeps the dialog open with what was typed and changes nothing', async () => {
  resetPage();
  const held = Object.assign({}, RECORD);
  state.currentSettings = held;
  populateSettingsForm(RECORD);
  modal.classList.remove('hidden');
  setFields({ 'max-alerts': '', 'alert-sound': 'ding', 'api-key': 'typed-key' });
  const typed = formValues();
  env.answers.update_settings = { reject: 'invalid type: null, expected usize at line 1 column 80' };
  const lines = await env.captureConsole(() => saveSettings(new window.Event('submit', { cancelable: true })));
  assert.deepEqual(alerts, ['Failed to save settings: invalid type: null, expected usize at line 1 column 80']);
  assert.deepEqual(lines.map((l) => [l.level, l.text]),
    [['error', 'Failed to save settings: invalid type: null, expected usize at line 1 column 80']]);
  assert.ok(!modal.classList.contains('hidden'));
  assert.deepEqual(formValues(), typed);
  assert.equal(state.currentSettings, held);
  assert.deepEqual([state.soundType, state.soundVolume, state.audioEnabled], ['beep', 0.3, true]);
});

test('after a failed save the page takes the back end\'s record, so the next save keeps the key it took', async (t) => {
  const { saveFilterSettings } = await import('../../../ui/page/settings.js');
  const refused = 'The API key could not be stored in the secret store (no Secret Service); it is used until the '
    + 'program ends, and the secret store keeps the key it held before';
  const cases = [
    { name: 'the dialog\'s Save of a key the store refused', typedKey: 'typed-key', heldKey: 'typed-key',
      save: () => saveSettings(new window.Event('submit', { cancelable: true })), reject: refused },
    { name: 'a filter save whose file write failed after the store took the key', heldKey: 'stored-key',
      save: () => saveFilterSettings(), reject: 'No space left on device (os error 28)' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      resetPage();
      // A run that read no key: the page's copy has none.
      state.currentSettings = Object.assign({}, RECORD, { api_key: null });
      populateSettingsForm(state.currentSettings);
      modal.classList.remove('hidden');
      if (c.typedKey) setFields({ 'api-key': c.typedKey });
      env.answers.update_settings = { reject: c.reject };
      env.answers.get_settings = Object.assign({}, RECORD, { api_key: c.heldKey });
      await env.captureConsole(c.save);
      assert.equal(state.currentSettings.api_key, c.heldKey);
      // The next filter click sends the key the back end holds.
      env.answers.update_settings = null;
      env.calls.length = 0;
      await saveFilterSettings();
      const sent = env.calls.filter((call) => call.name === 'update_settings');
      assert.equal(sent.length, 1);
      assert.equal(sent[0].args.settings.api_key, c.heldKey);
    });
  }
});

test('a Save before the record was read sends nothing and says so', async () => {
  resetPage();
  modal.classList.remove('hidden');
  setFields({ 'api-key': '', 'alert-sound': 'chime' });
  const typed = formValues();
  await saveSettings(new window.Event('submit', { cancelable: true }));
  assert.deepEqual(env.calls, []);
  assert.equal(alerts.length, 1);
  assert.match(alerts[0], /^Failed to save settings: /);
  assert.ok(!modal.classList.contains('hidden'));
  assert.deepEqual(formValues(), typed);
});

test('opening asks the back end each time; a failed read keeps the page\'s copy in the form', async (t) => {
  const cases = [
    {
      name: 'the record read',
      answer: RECORD,
      held: null,
      expect: { 'api-key': 'sk-live-123', 'quic-url': 'quic://127.0.0.1:4433', 'alert-sound': 'chime' },
      current: RECORD,
    },
    {
      name: 'a failed read with a copy held',
      answer: { reject: 'state not managed' },
      held: RECORD,
      expect: { 'api-url': 'http://127.0.0.1:9100', 'api-key': 'sk-live-123', 'quic-url': 'quic://127.0.0.1:4433', 'min-tier': 'B' },
      current: RECORD,
      error: 'Failed to get settings: state not managed',
    },
    {
      name: 'a failed read without a copy: six fields take defaults, the others keep theirs',
      answer: { reject: 'state not managed' },
      held: null,
      expect: {
        'api-url': '', protocol: 'ws', 'quic-url': '', 'min-tier': 'C', 'max-alerts': '1000', 'audio-alerts': true,
        'api-key': 'left-key', 'alert-sound': 'blip', 'startup-news-limit': '7',
      },
      current: null,
      error: 'Failed to get settings: state not managed',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      resetPage();
      state.currentSettings = c.held;
      setFields({ 'api-url': 'x', 'quic-url': 'y', 'api-key': 'left-key', 'alert-sound': 'blip', 'startup-news-limit': '7',
        'audio-alerts': false, 'max-alerts': '5' });
      env.answers.get_settings = c.answer;
      const lines = await env.captureConsole(() => openSettings());
      assert.ok(!modal.classList.contains('hidden'));
      const got = formValues();
      for (const [id, value] of Object.entries(c.expect)) assert.equal(got[id], value, id);
      assert.deepEqual(state.currentSettings, c.current);
      assert.deepEqual(lines.map((l) => l.text), c.error ? [c.error] : []);
    });
  }
});

test('the dialog opens and closes by its controls and the Escape toggle, keeping its fields', async () => {
  resetPage();
  env.answers.get_settings = RECORD;
  $('settings-btn').click();
  await settle();
  assert.ok(!modal.classList.contains('hidden'));
  $('api-url').value = 'typed';
  for (const close of [() => $('settings-close').click(), () => $('settings-cancel').click(),
    () => modal.querySelector('.modal-backdrop').click(), () => toggleSettings()]) {
    modal.classList.remove('hidden');
    close();
    assert.ok(modal.classList.contains('hidden'));
    assert.equal($('api-url').value, 'typed');
  }
  toggleSettings();
  assert.ok(!modal.classList.contains('hidden'));
  await settle();
  assert.equal($('api-url').value, 'http://127.0.0.1:9100');
  assert.deepEqual(env.calls.map((c) => c.name), ['get_settings', 'get_settings']);
});

test('the key field is masked, shown and masked again, and keeps that state through a refill', () => {
  const key = $('api-key');
  const toggle = $('apikey-toggle');
  assert.equal(key.type, 'password');
  toggle.click();
  assert.deepEqual([key.type, toggle.title, toggle.textContent], ['text', 'Hide key', '👁']);
  populateSettingsForm(RECORD);
  assert.equal(key.type, 'text');
  toggle.click();
  assert.deepEqual([key.type, toggle.title, toggle.textContent], ['password', 'Show key', '👁']);
});

test('the API key never reaches the console', async () => {
  resetPage();
  const secret = 'sk-never-logged';
  const record = Object.assign({}, RECORD, { api_key: secret });
  const lines = await env.captureConsole(async () => {
    env.answers.get_settings = record;
    await openSettings();
    env.answers.update_settings = { reject: 'the secret store refused' };
    await saveSettings(new window.Event('submit', { cancelable: true }));
    env.answers.get_settings = { reject: 'read failed' };
    await openSettings();
    env.answers.update_settings = null;
    await saveSettings(new window.Event('submit', { cancelable: true }));
  });
  assert.equal(lines.length, 2);
  for (const line of lines) assert.ok(!line.text.includes(secret), line.text);
  assert.ok(alerts.every((text) => !text.includes(secret)));
});
