// The symbol dossier panel and the context menu of symbols (table rows, the
// symbol list and the pattern list).

import { openTradingView } from './alert-table.js';
import { $ } from './dom.js';
import { state } from './state.js';

const unmuteAllBtn = $('unmute-all-btn');
const symbolListEl = $('symbol-list');
const patternListEl = $('pattern-list');
const contextMenu = $('context-menu');
const ctxSymbolDetails = $('ctx-symbol-details');
const ctxMute = $('ctx-mute');
const ctxTradingView = $('ctx-tradingview');
const ctxCopy = $('ctx-copy');
const ctxAddPattern = $('ctx-add-pattern');
const ctxRemovePattern = $('ctx-remove-pattern');
const dossierPanel = $('dossier-panel');
const dossierClose = $('dossier-close');
const dossierLoadMoreAlerts = $('dossier-load-more-alerts');
const dossierLoadMoreNews = $('dossier-load-more-news');

// Opens the menu for a symbol at a position of the window. Not built yet:
// the Mute entry's "Unmute Symbol" text and the choice between the pattern
// watchlist entries.
export function showContextMenu(x, y, symbol) {
  state.contextMenuSymbol = symbol;
  contextMenu.style.left = `${x}px`;
  contextMenu.style.top = `${y}px`;
  contextMenu.classList.remove('hidden');
}

export function hideContextMenu() {
  contextMenu.classList.add('hidden');
  state.contextMenuSymbol = null;
}

function handleDocumentClick(event) {
  const target = event.target;
  console.log(`[DIAG] document click: ${target.tagName}#${target.id || ''}.${target.getAttribute ? target.getAttribute('class') || '' : ''}`);
  if (!contextMenu.contains(target)) hideContextMenu();
}

function handleContextMenuMute() {
  hideContextMenu();
  // Not built yet: muting and unmuting the symbol.
}

function handleContextMenuTradingView() {
  const symbol = state.contextMenuSymbol;
  hideContextMenu();
  if (symbol) openTradingView(symbol);
}

function handleContextMenuCopy() {
  hideContextMenu();
  // Not built yet: copying the symbol to the clipboard.
}

function handleContextMenuAddPattern() {
  hideContextMenu();
  // Not built yet: adding the symbol to the pattern watchlist.
}

function handleContextMenuRemovePattern() {
  hideContextMenu();
  // Not built yet: removing the symbol from the pattern watchlist.
}

function handleSymbolListContextMenu(event) {
  // Not built yet: the context menu of a symbol-list item.
}

function handlePatternListContextMenu(event) {
  // Not built yet: the context menu of a pattern-list item.
}

export function unmuteAllSymbols() {
  // Not built yet: unmuting every symbol.
}

export function openSymbolDossier(symbol) {
  // Not built yet: opening and loading the dossier panel.
}

export function isSymbolDossierOpen() {
  return !dossierPanel.classList.contains('hidden');
}

export function closeSymbolDossier() {
  dossierPanel.classList.add('hidden');
}

function loadMoreDossierAlerts() {
  // Not built yet: the next page of the symbol's alert history.
}

function loadMoreDossierNews() {
  // Not built yet: the next page of the symbol's news history.
}

// The panel's own controls and the menu's details entry, wired when the page
// loads (before the start-up).
export function wireDossierControls() {
  dossierClose.addEventListener('click', closeSymbolDossier);
  dossierLoadMoreAlerts.addEventListener('click', loadMoreDossierAlerts);
  dossierLoadMoreNews.addEventListener('click', loadMoreDossierNews);
  ctxSymbolDetails.addEventListener('click', () => {
    const symbol = state.contextMenuSymbol;
    hideContextMenu();
    if (symbol) openSymbolDossier(symbol);
  });
}

// The Unmute button, the other menu entries, the document's click listener
// and the lists' right clicks, wired by the start-up's control step.
export function wireContextMenuControls() {
  unmuteAllBtn.addEventListener('click', unmuteAllSymbols);
  ctxMute.addEventListener('click', handleContextMenuMute);
  ctxTradingView.addEventListener('click', handleContextMenuTradingView);
  ctxCopy.addEventListener('click', handleContextMenuCopy);
  ctxAddPattern.addEventListener('click', handleContextMenuAddPattern);
  ctxRemovePattern.addEventListener('click', handleContextMenuRemovePattern);
  document.addEventListener('click', handleDocumentClick);
  symbolListEl.addEventListener('contextmenu', handleSymbolListContextMenu);
  patternListEl.addEventListener('contextmenu', handlePatternListContextMenu);
}
