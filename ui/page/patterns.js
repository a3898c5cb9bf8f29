// The pattern pane: pattern alerts from the pattern feed.

import { $, setPaneStatus } from './dom.js';
import { countEvent } from './diagnostics.js';
import { registerSection } from './scheduler.js';
import { saveFilterSettings } from './settings.js';
import { state } from './state.js';

const filterPatternsCheckbox = $('filter-patterns-by-symbol');
const patternConnectionStatusEl = $('pattern-connection-status');
const patternListEl = $('pattern-list');

registerSection('patterns', () => renderPatternList(true));

// Handler of "new-pattern".
export function addPatternAlert(pattern) {
  countEvent();
  // Not built yet: adding the pattern to the pattern list.
}

export function renderPatternList(isNew) {
  // Not built yet: the pattern list.
}

export function setPatternConnectionStatus(connected) {
  setPaneStatus(patternConnectionStatusEl, connected === true);
}

function handlePatternListClick(event) {
  // Not built yet: opening the chart of a pattern's symbol.
}

function handleFilterPatternsChange() {
  state.filterPatternsBySymbol = filterPatternsCheckbox.checked;
  renderPatternList();
  saveFilterSettings();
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
