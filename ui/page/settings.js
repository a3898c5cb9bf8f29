// The settings dialog and the saving of the filter state. The back end
// replaces its whole record at every save (keys left out take their
// defaults), so every save sends the page's record, currentSettings, with
// only its own keys changed, through the one path of settings-record.js,
// which applies each change to the page's record at once and sends the saves
// one after another. Nothing here writes the API key to the console: it is
// only placed into the masked field and sent back with each save.
//
// New colours redraw the table through the scheduler's alerts section; the
// Test button's sound goes through a hook, which the page's entry (core.js)
// connects.

import { $ } from './dom.js';
import { invoke } from './host.js';
import { renderNow } from './scheduler.js';
import { holdRecord, saveChange } from './settings-record.js';
import { state } from './state.js';

// Set by the entry; until then the dialog stands alone.
export const hooks = {
  testSound: () => {},
};

const settingsBtn = $('settings-btn');
const settingsModal = $('settings-modal');
const settingsClose = $('settings-close');
const settingsForm = $('settings-form');
const settingsCancel = $('settings-cancel');
const apiUrlInput = $('api-url');
const protocolSelect = $('protocol');
const quicUrlInput = $('quic-url');
const apiKeyInput = $('api-key');
const apikeyToggle = $('apikey-toggle');
const minTierSelect = $('min-tier');
const maxAlertsInput = $('max-alerts');
const startupAlertsLimitInput = $('startup-alerts-limit');
const startupNewsLimitInput = $('startup-news-limit');
const audioAlertsCheckbox = $('audio-alerts');
const alertSoundSelect = $('alert-sound');
const soundVolumeInput = $('sound-volume');
const volumeDisplay = $('volume-display');
const testSoundBtn = $('test-sound-btn');
const floatColorSchemeSelect = $('float-color-scheme');
const volumeColorSchemeSelect = $('volume-color-scheme');

// The values a settings record takes for keys it lacks (the back end's own
// defaults), for the fields the dialog shows.
export const SETTINGS_DEFAULTS = {
  min_tier: 'C',
  max_alerts: 1000,
  audio_alerts: true,
  float_color_scheme: 'green-cyan-red',
  volume_color_scheme: 'orange-magenta',
  alert_sound: 'beep',
  sound_volume: 30,
  startup_alerts_limit: 50,
  startup_news_limit: 20,
  protocol: 'ws',
};

// Filter flag to its settings key, in the order the record lists them.
const FILTER_KEYS = [
  ['show_hod_break', 'hod_break'],
  ['show_lod_break', 'lod_break'],
  ['show_volume_accel', 'volume_acceleration'],
  ['show_top_reversal', 'top_reversal'],
  ['show_bottom_reversal', 'bottom_reversal'],
  ['show_squeeze', 'squeeze'],
  ['show_micro_squeeze', 'micro_squeeze'],
  ['show_open_momentum', 'open_momentum'],
  ['show_tier_a', 'tier_a'],
  ['show_tier_b', 'tier_b'],
  ['show_tier_c', 'tier_c'],
];

// The page state that every save carries: the filter flags, the float
// filter and the two pane filters.
function filterState() {
  const keys = {};
  for (const [key, flag] of FILTER_KEYS) keys[key] = state.filters[flag];
  keys.filter_news_by_symbol = state.filterNewsBySymbol;
  keys.filter_patterns_by_symbol = state.filterPatternsBySymbol;
  keys.max_float_filter = state.filters.max_float;
  return keys;
}

export function isSettingsOpen() {
  return !settingsModal.classList.contains('hidden');
}

// Shows the dialog at once, with what the fields held, and fills it from the
// back end's record.
export async function openSettings() {
  settingsModal.classList.remove('hidden');
  let settings;
  try {
    settings = await invoke('get_settings');
  } catch (error) {
    console.error('Failed to get settings:', error);
    fillAfterFailedRead();
    return;
  }
  if (!settings || typeof settings !== 'object') {
    fillAfterFailedRead();
    return;
  }
  // The changes still on their way stay in the page's record and show.
  holdRecord(settings);
  populateSettingsForm(state.currentSettings);
}

// When the record cannot be read, the page's own copy fills the form, so a
// Save does not send empty connection fields (which would point the feeds at
// the built-in server and delete the stored key). Without a copy the
// connection and display fields take their defaults.
function fillAfterFailedRead() {
  if (state.currentSettings) {
    populateSettingsForm(state.currentSettings);
    return;
  }
  apiUrlInput.value = '';
  protocolSelect.value = 'ws';
  quicUrlInput.value = '';
  minTierSelect.value = 'C';
  maxAlertsInput.value = '1000';
  audioAlertsCheckbox.checked = true;
}

export function closeSettings() {
  settingsModal.classList.add('hidden');
}

export function toggleSettings() {
  if (isSettingsOpen()) closeSettings();
  else openSettings();
}

// A key's value, or its default when the record lacks it (missing or null).
function valueOr(value, fallback) {
  return value === undefined || value === null ? fallback : value;
}

// The tier filter the program applies for a min_tier value: "A" and "B"
// compared upper-cased; any other value passes every tier, as "C" does.
export function appliedTier(value) {
  const upper = typeof value === 'string' ? value.toUpperCase() : '';
  return upper === 'A' || upper === 'B' ? upper : 'C';
}

// The colour scheme the table applies for a scheme value: a missing or
// empty one is the default, any other than the default the select's other
// scheme (alert rows).
function appliedScheme(value, fallback, other) {
  return (value || fallback) === fallback ? fallback : other;
}

// A select's option for a value, or fallback when it has none.
function optionOr(select, value, fallback) {
  return Array.from(select.options).some((option) => option.value === value) ? value : fallback;
}

// A field's text as a whole decimal number read from its start (a fraction
// is cut off); fallback when it holds none.
function wholeNumber(text, fallback) {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? fallback : n;
}

// A text field trimmed, null when that leaves nothing.
function trimmedOrNull(input) {
  const text = input.value.trim();
  return text === '' ? null : text;
}

// The dialog's fields by their keys: `shows` gives the field's value for a
// record's value: the value itself where the field can show it, else the one
// the program applies (a lower-case tier as its letter, an unknown protocol
// as WebSocket, an unknown sound as the beep, a volume beyond the slider at
// its end), and, where the record lacks the key, its default: texts when
// missing, null or empty, numbers only when missing or null (0 stays 0).
// `read` gives what a Save takes from the field. `nullable`: null is a value
// of the key (none), not a missing one.
const DIALOG_FIELDS = [
  { key: 'api_url', input: apiUrlInput, nullable: true, shows: (v) => v || '', read: () => trimmedOrNull(apiUrlInput) },
  {
    key: 'protocol', input: protocolSelect,
    shows: (v) => (v === 'quic' ? 'quic' : SETTINGS_DEFAULTS.protocol), read: () => protocolSelect.value,
  },
  { key: 'quic_url', input: quicUrlInput, shows: (v) => v || '', read: () => quicUrlInput.value.trim() },
  { key: 'api_key', input: apiKeyInput, nullable: true, shows: (v) => v || '', read: () => trimmedOrNull(apiKeyInput) },
  { key: 'min_tier', input: minTierSelect, shows: appliedTier, read: () => minTierSelect.value },
  {
    key: 'max_alerts', input: maxAlertsInput,
    shows: (v) => String(valueOr(v, SETTINGS_DEFAULTS.max_alerts)),
    // An empty field travels as null, which the back end refuses.
    read: () => wholeNumber(maxAlertsInput.value, null),
  },
  {
    key: 'float_color_scheme', input: floatColorSchemeSelect,
    shows: (v) => appliedScheme(v, SETTINGS_DEFAULTS.float_color_scheme, 'green-yellow-red'),
    read: () => floatColorSchemeSelect.value,
  },
  {
    key: 'volume_color_scheme', input: volumeColorSchemeSelect,
    shows: (v) => appliedScheme(v, SETTINGS_DEFAULTS.volume_color_scheme, 'yellow-red'),
    read: () => volumeColorSchemeSelect.value,
  },
  {
    key: 'alert_sound', input: alertSoundSelect,
    shows: (v) => optionOr(alertSoundSelect, v, SETTINGS_DEFAULTS.alert_sound), read: () => alertSoundSelect.value,
  },
  {
    key: 'sound_volume', input: soundVolumeInput,
    shows: (v) => String(Math.min(Number(valueOr(v, SETTINGS_DEFAULTS.sound_volume)), Number(soundVolumeInput.max))),
    read: () => wholeNumber(soundVolumeInput.value, 0),
  },
  {
    key: 'startup_alerts_limit', input: startupAlertsLimitInput,
    shows: (v) => String(valueOr(v, SETTINGS_DEFAULTS.startup_alerts_limit)),
    read: () => wholeNumber(startupAlertsLimitInput.value, SETTINGS_DEFAULTS.startup_alerts_limit),
  },
  {
    key: 'startup_news_limit', input: startupNewsLimitInput,
    shows: (v) => String(valueOr(v, SETTINGS_DEFAULTS.startup_news_limit)),
    read: () => wholeNumber(startupNewsLimitInput.value, SETTINGS_DEFAULTS.startup_news_limit),
  },
];

// Fills the fields from a record (DIALOG_FIELDS). The key field keeps its
// masked or shown state. The slider moves, the gain in effect does not; the
// volume display shows the record's volume.
export function populateSettingsForm(settings) {
  for (const field of DIALOG_FIELDS) field.input.value = field.shows(settings[field.key]);
  audioAlertsCheckbox.checked = valueOr(settings.audio_alerts, SETTINGS_DEFAULTS.audio_alerts) === true;
  volumeDisplay.textContent = `${valueOr(settings.sound_volume, SETTINGS_DEFAULTS.sound_volume)}%`;
}

// The keys that a Save sets: the dialog's fields and the page's filter
// state; the keys the dialog does not show (websocket_url and the pane
// sizes) keep the record's values. A field that still shows what it shows
// for the record's value keeps that value as it is (a lower-case tier, an
// address with blanks around it, a volume beyond the slider): a Save that
// changes nothing changes nothing. The page checks no ranges: what the form
// holds is sent, and the back end answers.
function dialogKeys(base) {
  const fields = {};
  for (const field of DIALOG_FIELDS) {
    const held = base[field.key];
    const kept = held !== undefined && (held !== null || field.nullable) && field.input.value === field.shows(held);
    fields[field.key] = kept ? held : field.read();
  }
  fields.audio_alerts = audioAlertsCheckbox.checked;
  return Object.assign(fields, filterState());
}

// The record that a Save sends: the page's record with the dialog's keys
// put in.
export function settingsFromForm(base) {
  return Object.assign({}, base, dialogKeys(base));
}

// The colour schemes a record puts in effect: a missing or empty one is the
// default.
export function schemesOf(settings) {
  return {
    float: settings.float_color_scheme || SETTINGS_DEFAULTS.float_color_scheme,
    volume: settings.volume_color_scheme || SETTINGS_DEFAULTS.volume_color_scheme,
  };
}

// The error shown when a save fails, in the console and in a window alert;
// the dialog stays open with what the user typed.
function reportSaveFailure(error) {
  console.error('Failed to save settings:', error);
  window.alert(`Failed to save settings: ${error}`);
}

// What the page takes from a record the back end saved from the dialog.
function applySavedRecord(record) {
  state.audioEnabled = record.audio_alerts;
  const colors = schemesOf(record);
  const colorsChanged = colors.float !== state.colorSchemes.float || colors.volume !== state.colorSchemes.volume;
  state.colorSchemes.float = colors.float;
  state.colorSchemes.volume = colors.volume;
  state.soundType = record.alert_sound;
  state.soundVolume = record.sound_volume / 100;
  if (colorsChanged) renderNow('alerts');
}

// The form's submit handler. The dialog's values join the page's record at
// once, so that a filter click or a pane drag before the answer keeps them;
// the page takes them into effect once the back end saved them. After a
// failure the page's record is the back end's again (settings-record.js).
export async function saveSettings(event) {
  if (event) event.preventDefault();
  // Until the back end's record has been read, a save would give every key
  // the dialog does not show its default and could delete the stored key.
  if (!state.currentSettings) {
    reportSaveFailure('the current settings could not be read from the application; nothing was saved');
    return;
  }
  const keys = dialogKeys(state.currentSettings);
  const outcome = await saveChange((record) => Object.assign({}, record, keys), applySavedRecord);
  if (!outcome) return;
  if (!outcome.ok) {
    reportSaveFailure(outcome.error);
    return;
  }
  closeSettings();
}

function toggleApiKeyVisibility() {
  if (apiKeyInput.type === 'password') {
    apiKeyInput.type = 'text';
    apikeyToggle.title = 'Hide key';
  } else {
    apiKeyInput.type = 'password';
    apikeyToggle.title = 'Show key';
  }
}

// The colour schemes in effect, for a record: the record's own values where
// they are the same schemes (an empty one stays empty).
function schemesInEffect(record) {
  const held = schemesOf(record);
  return {
    float_color_scheme: held.float === state.colorSchemes.float ? record.float_color_scheme : state.colorSchemes.float,
    volume_color_scheme: held.volume === state.colorSchemes.volume
      ? record.volume_color_scheme : state.colorSchemes.volume,
  };
}

// Called by the filter controls after they changed the page state; nothing
// is sent until the back end's record has been read. The filter state of
// this moment joins the page's record at once; the record sent also carries
// the colour schemes in effect when it is sent (a Save before it may change
// them). A failure is logged and the page keeps the new filter state.
export async function saveFilterSettings() {
  if (!state.currentSettings) return;
  const filters = filterState();
  const change = (record, sending) => Object.assign({}, record, filters, sending ? schemesInEffect(record) : {});
  const outcome = await saveChange(change);
  if (outcome && !outcome.ok) console.error('Failed to save filter settings:', outcome.error);
}

// The new gain applies to the next sound at once, before any save.
function handleSoundVolumeInput() {
  const value = parseInt(soundVolumeInput.value, 10) || 0;
  volumeDisplay.textContent = `${value}%`;
  state.soundVolume = value / 100;
}

// The dialog's controls, wired by the start-up's control step.
export function wireSettingsControls() {
  soundVolumeInput.addEventListener('input', handleSoundVolumeInput);
  testSoundBtn.addEventListener('click', () => hooks.testSound());
  settingsBtn.addEventListener('click', openSettings);
  settingsClose.addEventListener('click', closeSettings);
  settingsCancel.addEventListener('click', closeSettings);
  settingsModal.querySelector('.modal-backdrop').addEventListener('click', closeSettings);
  settingsForm.addEventListener('submit', saveSettings);
  apikeyToggle.addEventListener('click', toggleApiKeyVisibility);
}
