// The symbol sidebar and the statistics: symbol counts, the header's counts
// by kind, the filter pills, the float radios, the time range buttons and the
// symbol list with its search and selection. The table redraws through the
// scheduler's alerts section; the news of the selection and the saving of
// the filters go through hooks, which the page's entry (core.js) connects.

import { $, el } from './dom.js';
import { clipText, KNOWN_TYPES } from './format.js';
import { registerSection, renderNow, scheduleRender } from './scheduler.js';
import { heldAlertCount, heldAlertCounts, state } from './state.js';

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
  setTextIfChanged(statTotalEl, String(heldAlertCount()));
}

// Writing a text replaces the element's text node even when the text is the
// same, and the header is laid out and painted again; the statistics are
// rebuilt on every frame with arrivals, mostly to the same figures.
function setTextIfChanged(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// Plain character-code order (digits before capitals before small letters),
// as the default sort orders: a symbol that is not a text by its text, none
// last.
function compareSymbols(a, b) {
  if (a === undefined) return b === undefined ? 0 : 1;
  if (b === undefined) return -1;
  const x = String(a);
  const y = String(b);
  if (x === y) return 0;
  return x < y ? -1 : 1;
}

// Every counted symbol in plain character-code order.
function sortedSymbols() {
  return Array.from(state.symbolCounts.keys()).sort(compareSymbols);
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

// Symbols in their order, kept in runs of at most 2 * RUN_MAX, so that one
// goes in or out at its place at a cost that does not grow with how many
// there are (one sorted array would move all those after it).
const RUN_MAX = 512;

class SortedSymbols {
  constructor() {
    this.runs = [];
    this.size = 0;
  }

  // From symbols already in order.
  reset(sorted) {
    this.runs = [];
    this.size = sorted.length;
    for (let i = 0; i < sorted.length; i += RUN_MAX) this.runs.push(sorted.slice(i, i + RUN_MAX));
  }

  // The symbols from place first up to place end, not included.
  slice(first, end) {
    const out = [];
    let start = 0;
    for (const run of this.runs) {
      if (start + run.length > first && start < end) {
        out.push(...run.slice(Math.max(0, first - start), end - start));
      }
      start += run.length;
      if (start >= end) break;
    }
    return out;
  }

  // The symbol's place in the order, or -1 when it is not held.
  indexOf(symbol) {
    if (this.runs.length === 0) return -1;
    const { index, at } = this.find(symbol);
    if (this.runs[index][at] !== symbol) return -1;
    let place = at;
    for (let i = 0; i < index; i++) place += this.runs[i].length;
    return place;
  }

  // The run the symbol is or belongs in, by halving over the runs' last
  // symbols, and its place in that run.
  find(symbol) {
    let low = 0;
    let high = this.runs.length - 1;
    while (low < high) {
      const middle = (low + high) >>> 1;
      const run = this.runs[middle];
      if (compareSymbols(run[run.length - 1], symbol) < 0) low = middle + 1;
      else high = middle;
    }
    const run = this.runs[low];
    let at = 0;
    let end = run.length;
    while (at < end) {
      const middle = (at + end) >>> 1;
      if (compareSymbols(run[middle], symbol) < 0) at = middle + 1;
      else end = middle;
    }
    // Past symbols of the same text (of other types), if any.
    while (at < run.length && run[at] !== symbol && compareSymbols(run[at], symbol) === 0) at++;
    return { index: low, at };
  }

  // Puts the symbol in; answers the symbol after it, or undefined at the end.
  insert(symbol) {
    if (this.runs.length === 0) {
      this.runs.push([symbol]);
      this.size = 1;
      return undefined;
    }
    const { index, at } = this.find(symbol);
    const run = this.runs[index];
    run.splice(at, 0, symbol);
    this.size++;
    const next = at + 1 < run.length ? run[at + 1] : this.runs[index + 1]?.[0];
    if (run.length > 2 * RUN_MAX) this.runs.splice(index + 1, 0, run.splice(RUN_MAX));
    return next;
  }

  has(symbol) {
    if (this.runs.length === 0) return false;
    const { index, at } = this.find(symbol);
    return this.runs[index][at] === symbol;
  }

  remove(symbol) {
    if (this.runs.length === 0) return;
    const { index, at } = this.find(symbol);
    const run = this.runs[index];
    if (run[at] !== symbol) return;
    run.splice(at, 1);
    this.size--;
    if (run.length === 0) this.runs.splice(index, 1);
  }
}

// The list as last drawn: its symbols in order, and the search text and the
// selection and mutes it was drawn with. While these stay, a redraw changes
// only the items of the symbols whose counts changed (the frames of a
// steady stream of arrivals each change one or two), so that it costs the
// same however many symbols are listed.
const listedSymbols = new SortedSymbols();
let listedQuery = null;
let listedSelection = [];
let listedMutes = [];

// A list of more symbols than this draws only the items in and around its
// view, between two spacers as high as the items above and below them: an
// item put in among many thousands then costs what it costs among a few
// hundred, to the page and to the engine's layout. A shorter list is drawn
// whole.
const WINDOWED_FROM = 500;
// The height of an item until one is measured: a name on one line.
const ITEM_HEIGHT = 21;

const listView = {
  windowed: false,
  spacerAbove: null,
  spacerBelow: null,
  // The list's scroll position, from its scroll events, and the height of its
  // box, from its resize observer (0 until it reports: the window's height).
  scrollTop: 0,
  height: 0,
  // The height of an item whose name takes one line, the least measured, and
  // the measured heights of those that are taller (a long name wraps).
  itemHeight: 0,
  tall: new Map(),
  watched: false,
};

function sameMembers(list, set) {
  if (list.length !== set.size) return false;
  for (const each of list) if (!set.has(each)) return false;
  return true;
}

function matchesQuery(symbol, query) {
  return String(symbol).toLowerCase().includes(query);
}

function itemClass(symbol) {
  return `symbol-item${state.selectedSymbols.has(symbol) ? ' selected' : ''}${state.mutedSymbols.has(symbol) ? ' muted' : ''}`;
}

// The item's selection and mute marks and its count.
function dressItem(symbol, item) {
  const className = itemClass(symbol);
  if (item.className !== className) item.className = className;
  setTextIfChanged(item.lastChild, String(state.symbolCounts.get(symbol)));
}

// The counted symbols that hold the search text (both lower-cased), with
// their counts and their selection and mute marks. Symbols go in as text.
export function renderSymbolList() {
  const changes = heldAlertCounts().takeChanges();
  const query = state.symbolSearchQuery.toLowerCase();
  if (changes !== null && query === listedQuery && sameMembers(listedSelection, state.selectedSymbols) &&
      sameMembers(listedMutes, state.mutedSymbols)) {
    for (const symbol of changes) redrawSymbol(symbol, query);
    if (listView.windowed || listedSymbols.size > WINDOWED_FROM) placeItems(false);
    return;
  }
  listedSymbols.reset(sortedSymbols().filter((symbol) => matchesQuery(symbol, query)));
  listedQuery = query;
  listedSelection = Array.from(state.selectedSymbols);
  listedMutes = Array.from(state.mutedSymbols);
  placeItems(true);
}

// The items as the listed symbols and the list's view ask: all of them, or
// the window; full when every item's marks and count are to be written.
function placeItems(full) {
  if (listedSymbols.size > WINDOWED_FROM) {
    listView.windowed = true;
    watchListView();
    drawWindow(full, true);
    return;
  }
  const wasWindowed = listView.windowed;
  listView.windowed = false;
  listView.spacerAbove?.remove();
  listView.spacerBelow?.remove();
  if (full || wasWindowed) drawAllItems();
}

function drawAllItems() {
  const listed = listedSymbols.slice(0, listedSymbols.size);
  const keep = new Set(listed);
  for (const [symbol, item] of symbolItems) {
    if (keep.has(symbol)) continue;
    item.remove();
    symbolItems.delete(symbol);
  }
  let previous = null;
  for (const symbol of listed) {
    const item = symbolItem(symbol);
    dressItem(symbol, item);
    const place = previous ? previous.nextSibling : symbolListEl.firstChild;
    if (item !== place) symbolListEl.insertBefore(item, place);
    previous = item;
  }
}

// One symbol's item after its count changed: put in at its place, its count
// rewritten, or taken out. A windowed list puts the symbol in its order, and
// its window then draws the item if it falls in it.
function redrawSymbol(symbol, query) {
  const count = state.symbolCounts.get(symbol);
  const shown = count !== undefined && matchesQuery(symbol, query);
  const item = symbolItems.get(symbol);
  if (!shown) {
    listedSymbols.remove(symbol);
    if (item === undefined) return;
    item.remove();
    symbolItems.delete(symbol);
    return;
  }
  if (listView.windowed) {
    if (item !== undefined) setTextIfChanged(item.lastChild, String(count));
    else if (!listedSymbols.has(symbol)) listedSymbols.insert(symbol);
    return;
  }
  if (item === undefined) {
    const fresh = symbolItem(symbol);
    fresh.className = itemClass(symbol);
    const next = listedSymbols.insert(symbol);
    symbolListEl.insertBefore(fresh, next === undefined ? null : symbolItems.get(next));
  }
  setTextIfChanged(symbolItems.get(symbol).lastChild, String(count));
}

// A windowed list is drawn again when it scrolls or its box changes height.
function watchListView() {
  if (listView.watched) return;
  listView.watched = true;
  symbolListEl.addEventListener('scroll', () => {
    listView.scrollTop = symbolListEl.scrollTop;
    if (listView.windowed) drawWindow(false, true);
  }, { passive: true });
  if (typeof ResizeObserver !== 'function') return;
  new ResizeObserver((entries) => {
    for (const entry of entries) listView.height = entry.contentRect.height;
    if (listView.windowed) drawWindow(false, true);
  }).observe(symbolListEl);
}

function spacer() {
  const element = el('div', 'symbol-list-spacer');
  element.setAttribute('aria-hidden', 'true');
  return element;
}

function setHeight(element, height) {
  const value = `${height}px`;
  if (element.style.height !== value) element.style.height = value;
}

// The places of the listed items taller than a line, in order, each with
// what it adds to a line's height. Symbols no longer counted are forgotten.
function tallPlaces(line) {
  const places = [];
  for (const [symbol, height] of listView.tall) {
    if (!state.symbolCounts.has(symbol)) {
      listView.tall.delete(symbol);
      continue;
    }
    if (height <= line) continue;
    const index = listedSymbols.indexOf(symbol);
    if (index >= 0) places.push([index, height - line]);
  }
  return places.sort((a, b) => a[0] - b[0]);
}

// Where the item at a place starts in the list.
function offsetOf(index, line, talls) {
  let offset = index * line;
  for (const [place, more] of talls) {
    if (place >= index) break;
    offset += more;
  }
  return offset;
}

// The place of the item that a line of the list, this far from its top,
// crosses (past the end: a place past the last).
function indexAt(position, line, talls) {
  let extra = 0;
  for (const [place, more] of talls) {
    const top = place * line + extra;
    if (top > position) break;
    if (top + line + more > position) return place;
    extra += more;
  }
  return Math.floor((position - extra) / line);
}

// The window of a long list: the items in view and a screenful above and
// below it, drawn ahead of scrolling, kept where they are and put in or taken
// out at its edges as it moves; the spacers stand for the rest. Items coming
// in (all of them, until one has been measured) are measured, and the window
// drawn again if an item's height was not the one it was given.
function drawWindow(full, measure) {
  const line = listView.itemHeight || ITEM_HEIGHT;
  const talls = tallPlaces(line);
  const count = listedSymbols.size;
  const total = offsetOf(count, line, talls);
  const view = listView.height > 0 ? listView.height : window.innerHeight;
  // The engine pulls the scroll position back in a list that got shorter,
  // and says so in a scroll event after this.
  const top = Math.max(0, Math.min(listView.scrollTop, total - view));
  const first = Math.max(0, Math.min(count, indexAt(top - view, line, talls)));
  const end = Math.max(first, Math.min(count, indexAt(top + 2 * view, line, talls) + 1));
  const shown = listedSymbols.slice(first, end);
  const keep = new Set(shown);
  for (const [symbol, item] of symbolItems) {
    if (keep.has(symbol)) continue;
    item.remove();
    symbolItems.delete(symbol);
  }
  listView.spacerAbove ??= spacer();
  listView.spacerBelow ??= spacer();
  const above = listView.spacerAbove;
  const below = listView.spacerBelow;
  if (symbolListEl.firstChild !== above) symbolListEl.insertBefore(above, symbolListEl.firstChild);
  if (symbolListEl.lastChild !== below) symbolListEl.appendChild(below);
  let entered = false;
  let previous = above;
  for (const symbol of shown) {
    let item = symbolItems.get(symbol);
    if (item === undefined) {
      item = symbolItem(symbol);
      dressItem(symbol, item);
      entered = true;
    } else if (full) {
      dressItem(symbol, item);
    }
    const place = previous.nextSibling;
    if (item !== place) symbolListEl.insertBefore(item, place);
    previous = item;
  }
  setHeight(above, offsetOf(first, line, talls));
  setHeight(below, total - offsetOf(end, line, talls));
  if ((entered || listView.itemHeight === 0) && measure && measureItems()) drawWindow(false, false);
}

// The heights of the drawn items: answers whether the line's height or a
// tall item's height changed. Nothing is measured while the list is not laid
// out (no height).
function measureItems() {
  const heights = [];
  for (const [symbol, item] of symbolItems) heights.push([symbol, item.getBoundingClientRect().height]);
  const laidOut = heights.filter(([, height]) => height > 0);
  if (laidOut.length === 0) return false;
  const before = listView.itemHeight;
  const least = Math.min(...laidOut.map(([, height]) => height));
  if (before === 0 || least < before) listView.itemHeight = least;
  let changed = listView.itemHeight !== before;
  for (const [symbol, height] of laidOut) {
    const known = listView.tall.get(symbol);
    if (height > listView.itemHeight + 0.01) {
      if (known !== height) changed = true;
      listView.tall.set(symbol, height);
    } else if (known !== undefined) {
      listView.tall.delete(symbol);
      changed = true;
    }
  }
  return changed;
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
