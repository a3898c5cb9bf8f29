// The pattern pane: pattern alerts from the pattern feed, newest first,
// narrowed to the selected symbols while its Filter box is ticked. A click on
// an item opens the symbol's chart; its right click, the symbol's context
// menu, is the menu's own (context-menu.js), found by the item's data-symbol.
// Every field of a pattern goes in as text. The chart and the saving of the
// Filter box go through hooks, which the page's entry (core.js) connects.

import { $, el, keptItems, placeChildren, setPaneStatus } from './dom.js';
import { countEvent } from './diagnostics.js';
import { ArrivalFlash } from './flash.js';
import { clipText, fixed, formatTime } from './format.js';
import { registerSection, scheduleRender } from './scheduler.js';
import { state } from './state.js';

// The pane keeps this many patterns, newest first.
export const MAX_PATTERN_ALERTS = 100;

const filterPatternsCheckbox = $('filter-patterns-by-symbol');
const patternConnectionStatusEl = $('pattern-connection-status');
const patternListEl = $('pattern-list');

const patternFlash = new ArrivalFlash();

// Set by the entry; until then the pane stands alone.
export const hooks = {
  openTradingView: () => {},
  saveFilterSettings: () => {},
};

registerSection('patterns', () => renderPatternList(true));

// Handler of "new-pattern".
export function addPatternAlert(pattern) {
  countEvent();
  if (!pattern || typeof pattern !== 'object') return;
  state.patternAlerts.unshift(pattern);
  if (state.patternAlerts.length > MAX_PATTERN_ALERTS) state.patternAlerts.length = MAX_PATTERN_ALERTS;
  scheduleRender('patterns');
}

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

// Glyph and class of a direction (compared lower-cased).
export function getPatternDirectionInfo(direction) {
  switch (text(direction).toLowerCase()) {
    case 'long': return { glyph: '▲', className: 'long' };
    case 'short': return { glyph: '▼', className: 'short' };
    default: return { glyph: '●', className: 'neutral' };
  }
}

const TIER_CLASSES = new Map([['a', 'tier-a'], ['b', 'tier-b'], ['fade', 'tier-fade']]);

// Class of a tier badge (compared lower-cased); any other tier is tier-c.
export function getPatternTierClass(tier) {
  return TIER_CLASSES.get(text(tier).toLowerCase()) ?? 'tier-c';
}

// The pattern's name: its type with blanks for underscores, or "unknown".
export function patternName(type) {
  const name = text(type);
  return name === '' ? 'unknown' : name.replace(/_/g, ' ');
}

// The tier badge's letter: the tier's first character upper-cased, or "C".
export function patternTierLetter(tier) {
  const value = text(tier);
  return value === '' ? 'C' : String.fromCodePoint(value.codePointAt(0)).toUpperCase();
}

// The patterns the pane shows, in their order.
export function displayedPatterns() {
  const selected = state.selectedSymbols;
  if (!state.filterPatternsBySymbol || selected.size === 0) return state.patternAlerts;
  return state.patternAlerts.filter((pattern) => selected.has(pattern.symbol));
}

function createPatternItem(pattern) {
  const item = el('div', 'pattern-item');
  item.dataset.symbol = text(pattern.symbol);
  const direction = getPatternDirectionInfo(pattern.direction);
  item.append(
    el('span', 'pattern-symbol', clipText(text(pattern.symbol))),
    el('span', `pattern-direction ${direction.className}`, direction.glyph),
    el('span', 'pattern-type', clipText(patternName(pattern.pattern_type))),
    el('span', 'pattern-price', `@$${fixed(pattern.entry_price, 2)}`),
    el('span', `pattern-tier ${getPatternTierClass(pattern.tier)}`, patternTierLetter(pattern.tier)),
    el('span', 'pattern-time', formatTime(pattern.timestamp)),
  );
  return item;
}

// The items of the last render, by pattern: a render keeps the item of every
// pattern still shown, so an arrival adds one item in front of the others.
let patternItems = new Map();

// Draws the list; isNew marks the first item as newly arrived.
export function renderPatternList(isNew = false) {
  patternFlash.clear();
  const { items, drawn } = keptItems(displayedPatterns(), patternItems, createPatternItem);
  patternItems = drawn;
  placeChildren(patternListEl, items);
  if (isNew && patternListEl.firstElementChild) patternFlash.mark([patternListEl.firstElementChild]);
}

export function setPatternConnectionStatus(connected) {
  setPaneStatus(patternConnectionStatusEl, connected === true);
}

function handlePatternListClick(event) {
  const item = event.target.closest('.pattern-item');
  if (item) hooks.openTradingView(item.dataset.symbol);
}

function handleFilterPatternsChange() {
  state.filterPatternsBySymbol = filterPatternsCheckbox.checked;
  renderPatternList(false);
  hooks.saveFilterSettings();
}

// Applies the saved Filter box of the pane.
export function applyPatternFilterSetting(enabled) {
  state.filterPatternsBySymbol = enabled;
  filterPatternsCheckbox.checked = enabled;
}

// The pane's controls, wired by the start-up's control step.
export function wirePatternControls() {
  patternListEl.addEventListener('click', handlePatternListClick);
  filterPatternsCheckbox.addEventListener('change', handleFilterPatternsChange);
}
