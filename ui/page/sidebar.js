// The symbol sidebar and the statistics: symbol counts, the header's counts
// by kind, the filter pills, the float radios, the time range buttons and the
// symbol list with its search and selection. The table redraws through the
// scheduler's alerts section; the news of the selection and the saving of
// the filters go through hooks, which the page's entry (core.js) connects.

import { $, el } from './dom.js';
import { clipText, KNOWN_TYPES } from './format.js';
import { registerSection, renderNow, scheduleRender } from './scheduler.js';
import { heldAlertCounts, state } from './state.js';

// Set by the entry; until then the sidebar stands alone.
export const hooks = {
  fetchSymbolNews: () => {},
  resetSymbolNews: () => {},
  saveFilterSettings: () => {},
};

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

// Brings state.symbolCounts up to date with the held alerts.
export function updateSymbolCounts() {
  heldAlertCounts();
}

export function updateStats() {
  const { byType } = heldAlertCounts();
  for (const type of KNOWN_TYPES) setTextIfChanged(statEls[type], String(byType.get(type) || 0));
  setTextIfChanged(statTotalEl, String(state.alerts.length));
}

// Writing a text replaces the element's text node even when the text is the
// same, and the header is laid out and painted again; the statistics are
// rebuilt on every frame with arrivals, mostly to the same figures.
function setTextIfChanged(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// Every counted symbol in plain character-code order (digits before capitals
// before small letters).
function sortedSymbols() {
  return Array.from(state.symbolCounts.keys()).sort();
}

// The items of the symbol list, by symbol. The list is redrawn on every frame
// with arrivals, mostly to the same symbols and counts: items are kept and
// changed in place, and only what differs is written (a written text or
// class lays the sidebar out and paints it again).
const symbolItems = new Map();

function symbolItem(symbol) {
  let item = symbolItems.get(symbol);
  if (!item) {
    item = el('div', 'symbol-item');
    item.dataset.symbol = symbol;
    item.appendChild(el('span', 'symbol-name', clipText(symbol)));
    item.appendChild(el('span', 'symbol-count'));
    symbolItems.set(symbol, item);
  }
  return item;
}

// The counted symbols that hold the search text (both lower-cased), with
// their counts and their selection and mute marks. Symbols go in as text.
export function renderSymbolList() {
  const query = state.symbolSearchQuery.toLowerCase();
  const listed = sortedSymbols().filter((symbol) => symbol.toLowerCase().includes(query));
  const keep = new Set(listed);
  for (const [symbol, item] of symbolItems) {
    if (keep.has(symbol)) continue;
    item.remove();
    symbolItems.delete(symbol);
  }
  let previous = null;
  for (const symbol of listed) {
    const item = symbolItem(symbol);
    const className = `symbol-item${state.selectedSymbols.has(symbol) ? ' selected' : ''}${state.mutedSymbols.has(symbol) ? ' muted' : ''}`;
    if (item.className !== className) item.className = className;
    setTextIfChanged(item.lastChild, String(state.symbolCounts.get(symbol)));
    const place = previous ? previous.nextSibling : symbolListEl.firstChild;
    if (item !== place) symbolListEl.insertBefore(item, place);
    previous = item;
  }
}

// The symbols from the anchor to the clicked one, both included, in either
// direction, over every counted symbol whatever the search hides. An anchor
// no longer counted lies before the first symbol.
function symbolRange(sorted, anchor, symbol) {
  const from = sorted.indexOf(anchor);
  const to = sorted.indexOf(symbol);
  if (from < 0) return sorted.slice(0, to + 1);
  return sorted.slice(Math.min(from, to), Math.max(from, to) + 1);
}

// A click on a list item: Shift with an anchor selects a range (added to the
// selection with Ctrl or Meta) and keeps the anchor; Ctrl or Meta toggles the
// symbol; a plain click selects the symbol alone, or empties the selection
// when it was the only one selected. Then the selected symbols' news is
// fetched.
export function handleSymbolClick(symbol, event) {
  const sorted = sortedSymbols();
  const additive = Boolean(event && (event.ctrlKey || event.metaKey));
  const { selectedSymbols } = state;
  if (event && event.shiftKey && state.lastClickedSymbol !== null && sorted.includes(symbol)) {
    const range = symbolRange(sorted, state.lastClickedSymbol, symbol);
    if (!additive) selectedSymbols.clear();
    for (const each of range) selectedSymbols.add(each);
  } else if (additive) {
    if (selectedSymbols.has(symbol)) selectedSymbols.delete(symbol);
    else selectedSymbols.add(symbol);
    state.lastClickedSymbol = symbol;
  } else {
    const onlyThis = selectedSymbols.size === 1 && selectedSymbols.has(symbol);
    selectedSymbols.clear();
    if (!onlyThis) selectedSymbols.add(symbol);
    state.lastClickedSymbol = symbol;
  }
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
  hooks.fetchSymbolNews();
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
  hooks.resetSymbolNews();
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
}

function handleTimeRangeClick(event) {
  const button = event.currentTarget;
  for (const other of timeButtons) other.classList.remove('active');
  button.classList.add('active');
  state.timeRangeMinutes = parseInt(button.dataset.range, 10) || 0;
  renderNow('alerts');
}

function handleFilterCheckboxChange(flag, checkbox) {
  if (flag === 'hod_break') console.log('[DIAG] filterHodCheckbox change fired');
  state.filters[flag] = checkbox.checked;
  renderNow('alerts');
  hooks.saveFilterSettings();
}

function handleFloatFilterChange(event) {
  state.filters.max_float = parseInt(event.currentTarget.value, 10) || 0;
  state.bannerDismissed = false;
  renderNow('alerts');
  hooks.saveFilterSettings();
}

function setAllFilterFlags(value) {
  for (const [flag, checkbox] of FILTER_CONTROLS) {
    state.filters[flag] = value;
    checkbox.checked = value;
  }
  state.filters.max_float = 0;
  floatOffRadio.checked = true;
  renderNow('alerts');
  hooks.saveFilterSettings();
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
