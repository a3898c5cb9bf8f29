// The symbol sidebar and the statistics: symbol counts, the header's counts
// by kind, the filter pills, the float radios, the time range buttons and the
// symbol list with its search and selection.

import { renderAlerts } from './alert-table.js';
import { $ } from './dom.js';
import { KNOWN_TYPES } from './format.js';
import { registerSection, scheduleRender } from './scheduler.js';
import { saveFilterSettings } from './settings.js';
import { state } from './state.js';

const statEls = {
  hod_break: $('stat-hod-count'),
  lod_break: $('stat-lod-count'),
  volume_acceleration: $('stat-vol-count'),
  open_momentum: $('stat-om-count'),
  top_reversal: $('stat-top-count'),
  bottom_reversal: $('stat-bot-count'),
  squeeze: $('stat-sq-count'),
  micro_squeeze: $('stat-msq-count'),
};
const statTotalEl = $('stat-total-count');

const filtersAllBtn = $('filters-all-btn');
const filtersClearBtn = $('filters-clear-btn');
// Filter flag, its check box and its settings key.
const FILTER_CONTROLS = [
  ['tier_a', $('filter-tier-a'), 'show_tier_a'],
  ['tier_b', $('filter-tier-b'), 'show_tier_b'],
  ['tier_c', $('filter-tier-c'), 'show_tier_c'],
  ['hod_break', $('filter-hod'), 'show_hod_break'],
  ['lod_break', $('filter-lod'), 'show_lod_break'],
  ['volume_acceleration', $('filter-vol'), 'show_volume_accel'],
  ['open_momentum', $('filter-om'), 'show_open_momentum'],
  ['top_reversal', $('filter-top'), 'show_top_reversal'],
  ['bottom_reversal', $('filter-bot'), 'show_bottom_reversal'],
  ['squeeze', $('filter-squeeze'), 'show_squeeze'],
  ['micro_squeeze', $('filter-msq'), 'show_micro_squeeze'],
];
const floatRadios = Array.from(document.querySelectorAll('input[name="float-filter"]'));
const floatOffRadio = $('filter-float-off');
const clearSymbolsBtn = $('clear-symbols-btn');
const symbolSearchInput = $('symbol-search-input');
const symbolListEl = $('symbol-list');
const timeButtons = Array.from(document.querySelectorAll('.time-btn'));

registerSection('symbols', () => {
  updateSymbolCounts();
  renderSymbolList();
});
registerSection('stats', () => updateStats());

export function updateSymbolCounts() {
  state.symbolCounts.clear();
  for (const alert of state.alerts) {
    state.symbolCounts.set(alert.symbol, (state.symbolCounts.get(alert.symbol) || 0) + 1);
  }
}

export function updateStats() {
  const counts = {};
  for (const type of KNOWN_TYPES) counts[type] = 0;
  for (const alert of state.alerts) {
    if (KNOWN_TYPES.has(alert.alert_type)) counts[alert.alert_type]++;
  }
  for (const type of KNOWN_TYPES) setTextIfChanged(statEls[type], String(counts[type]));
  setTextIfChanged(statTotalEl, String(state.alerts.length));
}

// Writing a text replaces the element's text node even when the text is the
// same, and the header is laid out and painted again; the statistics are
// rebuilt on every frame with arrivals, mostly to the same figures.
function setTextIfChanged(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

export function renderSymbolList() {
  // Not built yet: the symbol list (items with their counts, selection and
  // mute marks, narrowed by the search text).
}

export function handleSymbolClick(symbol, event) {
  // Not built yet: selecting symbols by click, with Ctrl or Meta and Shift,
  // and fetching the selected symbols' news.
}

function handleSymbolListClick(event) {
  const item = event.target.closest('.symbol-item');
  if (item) handleSymbolClick(item.dataset.symbol, event);
}

function handleSymbolSearchInput() {
  state.symbolSearchQuery = symbolSearchInput.value;
  renderSymbolList();
}

// Empties the search box (Clear of the alert list).
export function clearSymbolSearch() {
  state.symbolSearchQuery = '';
  symbolSearchInput.value = '';
}

export function clearSymbolSelection() {
  state.selectedSymbols.clear();
  state.lastClickedSymbol = null;
  state.symbolNewsArticles = [];
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
}

function handleTimeRangeClick(event) {
  const button = event.currentTarget;
  for (const other of timeButtons) other.classList.remove('active');
  button.classList.add('active');
  state.timeRangeMinutes = parseInt(button.dataset.range, 10) || 0;
  renderAlerts();
}

function handleFilterCheckboxChange(flag, checkbox) {
  if (flag === 'hod_break') console.log('[DIAG] filterHodCheckbox change fired');
  state.filters[flag] = checkbox.checked;
  renderAlerts();
  saveFilterSettings();
}

function handleFloatFilterChange(event) {
  state.filters.max_float = parseInt(event.currentTarget.value, 10) || 0;
  state.bannerDismissed = false;
  renderAlerts();
  saveFilterSettings();
}

function setAllFilterFlags(value) {
  for (const [flag, checkbox] of FILTER_CONTROLS) {
    state.filters[flag] = value;
    checkbox.checked = value;
  }
  state.filters.max_float = 0;
  floatOffRadio.checked = true;
  renderAlerts();
  saveFilterSettings();
}

export function selectAllFilters() {
  setAllFilterFlags(true);
}

export function clearAllFilters() {
  setAllFilterFlags(false);
}

// The filter flags and the float filter of a settings record, with their
// controls: a flag is on unless its key holds exactly false; a float value
// that no radio shows leaves the ticked radio as it is.
export function applyFilterSettings(settings) {
  for (const [flag, checkbox, key] of FILTER_CONTROLS) {
    state.filters[flag] = settings[key] !== false;
    checkbox.checked = state.filters[flag];
  }
  state.filters.max_float = Number(settings.max_float_filter) || 0;
  for (const radio of floatRadios) {
    if (parseInt(radio.value, 10) === state.filters.max_float) radio.checked = true;
  }
}

// The sidebar's controls, wired by the start-up's control step.
export function wireSidebarControls() {
  clearSymbolsBtn.addEventListener('click', clearSymbolSelection);
  filtersAllBtn.addEventListener('click', selectAllFilters);
  filtersClearBtn.addEventListener('click', clearAllFilters);
  symbolListEl.addEventListener('click', handleSymbolListClick);
  symbolSearchInput.addEventListener('input', handleSymbolSearchInput);
  for (const button of timeButtons) button.addEventListener('click', handleTimeRangeClick);
  for (const radio of floatRadios) radio.addEventListener('change', handleFloatFilterChange);
  for (const [flag, checkbox] of FILTER_CONTROLS) {
    checkbox.addEventListener('change', () => handleFilterCheckboxChange(flag, checkbox));
  }
}
