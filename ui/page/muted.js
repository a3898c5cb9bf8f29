// The muted symbols and the sidebar's Unmute button. Muting only hides: the
// table leaves the symbol's alerts out and the symbol list marks it; the
// alerts are still held, counted and sounded. The set itself is
// state.mutedSymbols; a change redraws the symbol list and the table through
// the scheduler's sections.

import { $ } from './dom.js';
import { renderNow } from './scheduler.js';
import { state } from './state.js';

const unmuteAllBtn = $('unmute-all-btn');

function mutedSymbolsChanged() {
  updateUnmuteButtonVisibility();
  renderNow('symbols', 'alerts');
}

export function muteSymbol(symbol) {
  state.mutedSymbols.add(symbol);
  mutedSymbolsChanged();
}

export function unmuteSymbol(symbol) {
  state.mutedSymbols.delete(symbol);
  mutedSymbolsChanged();
}

export function unmuteAllSymbols() {
  state.mutedSymbols.clear();
  mutedSymbolsChanged();
}

export function updateUnmuteButtonVisibility() {
  const count = state.mutedSymbols.size;
  if (count > 0) {
    unmuteAllBtn.textContent = `Unmute (${count})`;
    unmuteAllBtn.style.display = 'inline-block';
  } else {
    unmuteAllBtn.style.display = 'none';
  }
}

// Wired with the context menu's entries (context-menu.js), whose Mute entry
// is the one way to mute.
export function wireUnmuteButton() {
  unmuteAllBtn.addEventListener('click', unmuteAllSymbols);
}
