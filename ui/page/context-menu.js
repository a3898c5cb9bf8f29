// The context menu of symbols (table rows, the symbol list and the pattern
// list): the dossier, muting, the chart, copying and the pattern watchlist.
//
// Every text that comes from the server goes in as text or as a DOM
// property; the only markup here is the items' own structure and classes.
//
// The dossier and the chart are the other areas', reached through hooks that
// the page's entry (core.js) connects; muting is the shared muted.js.

import { $ } from './dom.js';
import { invoke } from './host.js';
import { muteSymbol, unmuteSymbol, wireUnmuteButton } from './muted.js';
import { state } from './state.js';

// Set by the entry; until then the menu stands alone.
export const hooks = {
  openSymbolDossier: () => {},
  openTradingView: () => {},
};

const symbolListEl = $('symbol-list');
const patternListEl = $('pattern-list');
const contextMenu = $('context-menu');
const ctxSymbolDetails = $('ctx-symbol-details');
const ctxMute = $('ctx-mute');
const ctxTradingView = $('ctx-tradingview');
const ctxCopy = $('ctx-copy');
const ctxAddPattern = $('ctx-add-pattern');
const ctxRemovePattern = $('ctx-remove-pattern');

// How long a watchlist entry shows its outcome before the menu closes.
export const WATCHLIST_FEEDBACK_MS = 1000;

const ADD_CAPTION = 'Add to Pattern Watchlist';
const REMOVE_CAPTION = 'Remove from Pattern Watchlist';

// Grows at every opening and closing of the menu: an answer that comes back
// after the menu it was asked from has closed changes no menu.
let menuOpening = 0;
// The pending close after a watchlist entry's outcome, or null.
let feedbackTimer = null;

function endWatchlistFeedback() {
  if (feedbackTimer !== null) clearTimeout(feedbackTimer);
  feedbackTimer = null;
  ctxAddPattern.textContent = ADD_CAPTION;
  ctxRemovePattern.textContent = REMOVE_CAPTION;
}

// Opens the menu for a symbol at a position of the window (no adjustment at
// the window's edges). The watchlist entry offered follows the held pattern
// alerts: remove when one has exactly this symbol, else add.
export function showContextMenu(x, y, symbol) {
  menuOpening++;
  endWatchlistFeedback();
  state.contextMenuSymbol = symbol;
  ctxMute.textContent = state.mutedSymbols.has(symbol) ? 'Unmute Symbol' : 'Mute Symbol';
  const watched = state.patternAlerts.some((pattern) => pattern && pattern.symbol === symbol);
  ctxAddPattern.style.display = watched ? 'none' : '';
  ctxRemovePattern.style.display = watched ? '' : 'none';
  contextMenu.style.left = `${x}px`;
  contextMenu.style.top = `${y}px`;
  contextMenu.classList.remove('hidden');
}

export function hideContextMenu() {
  menuOpening++;
  contextMenu.classList.add('hidden');
  state.contextMenuSymbol = null;
}

// Every click in the page is logged; one outside the menu closes it (the
// entries close it themselves).
function handleDocumentClick(event) {
  const target = event.target;
  const className = target.getAttribute ? target.getAttribute('class') || '' : '';
  console.log(`[DIAG] document click: ${target.tagName}#${target.id || ''}.${className}`);
  if (!contextMenu.contains(target)) hideContextMenu();
}

function handleContextMenuDetails() {
  const symbol = state.contextMenuSymbol;
  if (!symbol) return;
  hideContextMenu();
  hooks.openSymbolDossier(symbol);
}

function handleContextMenuMute() {
  const symbol = state.contextMenuSymbol;
  if (!symbol) return;
  hideContextMenu();
  if (state.mutedSymbols.has(symbol)) unmuteSymbol(symbol);
  else muteSymbol(symbol);
}

function handleContextMenuTradingView() {
  const symbol = state.contextMenuSymbol;
  if (!symbol) return;
  hideContextMenu();
  hooks.openTradingView(symbol);
}

// The menu closes once the write has succeeded or failed, unless it was
// closed or opened anew meanwhile.
async function handleContextMenuCopy() {
  const symbol = state.contextMenuSymbol;
  if (!symbol) return;
  const opening = menuOpening;
  try {
    await navigator.clipboard.writeText(symbol);
  } catch (error) {
    console.error('Failed to copy symbol:', error);
  }
  if (opening === menuOpening) hideContextMenu();
}

// A watchlist entry: the menu stays open with its captions while the
// command runs, then the entry shows the outcome for a second and the menu
// closes. An answer for a menu that was closed or opened anew meanwhile is
// only logged.
async function editWatchlist(entry, command, doneCaption, failureText) {
  const symbol = state.contextMenuSymbol;
  if (!symbol) return;
  const opening = menuOpening;
  let caption;
  try {
    console.log(await invoke(command, { symbol }));
    caption = doneCaption;
  } catch (error) {
    console.error(failureText, error);
    caption = 'Failed!';
  }
  if (opening !== menuOpening) return;
  if (feedbackTimer !== null) clearTimeout(feedbackTimer);
  entry.textContent = caption;
  feedbackTimer = setTimeout(() => {
    endWatchlistFeedback();
    hideContextMenu();
  }, WATCHLIST_FEEDBACK_MS);
}

function handleContextMenuAddPattern() {
  return editWatchlist(ctxAddPattern, 'add_to_pattern_watchlist', 'Added!', 'Failed to add symbol to pattern watchlist:');
}

function handleContextMenuRemovePattern() {
  return editWatchlist(ctxRemovePattern, 'remove_from_pattern_watchlist', 'Removed!',
    'Failed to remove symbol from pattern watchlist:');
}

// A right click on an item of a list (one with data-symbol) opens the menu
// at the pointer in place of the web view's own; elsewhere in the list it
// does nothing.
function openMenuForItem(event, selector) {
  const item = event.target.closest(selector);
  if (!item) return;
  event.preventDefault();
  showContextMenu(event.clientX, event.clientY, item.dataset.symbol);
}

function handleSymbolListContextMenu(event) {
  openMenuForItem(event, '.symbol-item[data-symbol]');
}

function handlePatternListContextMenu(event) {
  openMenuForItem(event, '.pattern-item[data-symbol]');
}

// The Unmute button, the menu's entries, the document's click listener and
// the lists' right clicks, wired by the start-up's control step: until then
// no menu opens, so no entry has a symbol to act on.
export function wireContextMenuControls() {
  wireUnmuteButton();
  ctxSymbolDetails.addEventListener('click', handleContextMenuDetails);
  ctxMute.addEventListener('click', handleContextMenuMute);
  ctxTradingView.addEventListener('click', handleContextMenuTradingView);
  ctxCopy.addEventListener('click', handleContextMenuCopy);
  ctxAddPattern.addEventListener('click', handleContextMenuAddPattern);
  ctxRemovePattern.addEventListener('click', handleContextMenuRemovePattern);
  document.addEventListener('click', handleDocumentClick);
  symbolListEl.addEventListener('contextmenu', handleSymbolListContextMenu);
  patternListEl.addEventListener('contextmenu', handlePatternListContextMenu);
}
