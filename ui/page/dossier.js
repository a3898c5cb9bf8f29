// The symbol dossier panel and the context menu of symbols (table rows, the
// symbol list and the pattern list), with the set of muted symbols and the
// sidebar's Unmute button.
//
// Every text that comes from the server goes in as text or as a DOM
// property; the only markup here is the items' own structure and classes.
//
// A mute redraws the symbol list and the table through the scheduler's
// sections; the chart, the news sources' classes and the article dialog are
// the other areas', reached through hooks that the page's entry (core.js)
// connects.

import { $, el } from './dom.js';
import {
  clipText, errorText, formatAlertType, formatDateTime, formatNumber, isNonEmptyText, isPresent, textOrDash,
} from './format.js';
import { invoke } from './host.js';
import { renderNow } from './scheduler.js';
import { state } from './state.js';

// Set by the entry; until then the menu and the panel stand alone.
export const hooks = {
  openTradingView: () => {},
  getNewsSourceClass: () => '',
  openNewsModal: () => {},
};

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
const lookupInput = $('dossier-search-input');
const dossierPanel = $('dossier-panel');
const dossierTitle = $('dossier-symbol-title');
const dossierClose = $('dossier-close');
const dossierLoading = $('dossier-loading');
const dossierContent = $('dossier-content');
const dossierProfile = $('dossier-profile');
const dossierAlertCount = $('dossier-alert-count');
const dossierAlerts = $('dossier-alerts');
const dossierLoadMoreAlerts = $('dossier-load-more-alerts');
const dossierNewsCount = $('dossier-news-count');
const dossierNews = $('dossier-news');
const dossierLoadMoreNews = $('dossier-load-more-news');

// Items per history page.
export const DOSSIER_PAGE_SIZE = 50;
// How long a watchlist entry shows its outcome before the menu closes.
export const WATCHLIST_FEEDBACK_MS = 1000;

// ---------- Context menu ----------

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
  openSymbolDossier(symbol);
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

// ---------- Muted symbols ----------

// Muting only hides: the table leaves the symbol's alerts out and the symbol
// list marks it; the alerts are still held, counted and sounded.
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

// ---------- Dossier panel ----------

// The panel's state: the symbol shown (null once closed), and for each
// history list the last page shown and the page count the server reported.
const dossier = {
  dossierSymbol: null,
  dossierAlertPage: 1,
  dossierNewsPage: 1,
  dossierAlertPages: 0,
  dossierNewsPages: 0,
};

// Grows at every opening and closing of the panel. Each load remembers the
// opening it belongs to; an answer for an earlier one is dropped, so that a
// late answer never fills the panel of a newer symbol.
let dossierOpening = 0;

function countText(profile, key) {
  const value = profile[key];
  if (typeof value !== 'number') throw new Error(`the profile has no ${key} count`);
  return value.toLocaleString();
}

function reverseSplitText(profile) {
  if (!isNonEmptyText(profile.last_reverse_split)) return '-';
  const ratio = profile.last_reverse_split_ratio;
  return formatDateTime(profile.last_reverse_split) + (isNonEmptyText(ratio) ? ` (${clipText(ratio)}:1)` : '');
}

// The profile grid's items in their order: label, value, and whether the
// item spans both columns.
const PROFILE_ITEMS = [
  ['Company', (p) => textOrDash(p.company_name), true],
  ['Sector', (p) => textOrDash(p.sector)],
  ['Industry', (p) => textOrDash(p.industry)],
  ['Country', (p) => textOrDash(p.country)],
  ['ETF', (p) => (p.is_etf ? 'Yes' : 'No')],
  ['Float', (p) => formatNumber(p.float_shares)],
  ['Shares Out', (p) => formatNumber(p.shares_outstanding)],
  ['Market Cap', (p) => (p.market_cap ? `$${formatNumber(p.market_cap)}` : '-')],
  ['Shortable', (p) => formatNumber(p.shortable_shares)],
  ['R/S', reverseSplitText],
  ['Total Alerts', (p) => countText(p, 'total_alerts')],
  ['Total News', (p) => countText(p, 'total_news')],
  ['First Alert', (p) => (isNonEmptyText(p.first_alert) ? formatDateTime(p.first_alert) : '-')],
  ['Last Alert', (p) => (isNonEmptyText(p.last_alert) ? formatDateTime(p.last_alert) : '-')],
];

// Replaces the grid with the fourteen items; an answer that lacks what they
// need throws before the grid is touched.
export function renderDossierProfile(profile) {
  if (!profile || typeof profile !== 'object') throw new Error('the profile is not an object');
  const items = document.createDocumentFragment();
  for (const [label, valueOf, wide] of PROFILE_ITEMS) {
    const item = el('div', wide ? 'dossier-profile-item dossier-profile-wide' : 'dossier-profile-item');
    item.appendChild(el('span', 'dossier-label', label));
    item.appendChild(el('span', 'dossier-value', valueOf(profile)));
    items.appendChild(item);
  }
  dossierProfile.replaceChildren(items);
}

// One row of the alert history: time, kind badge, price with its move, tier.
function alertHistoryRow(alert) {
  if (!alert || typeof alert !== 'object') throw new Error('an alert of the history is not an object');
  const { price, percent_move: move, quality_tier: tier } = alert;
  if (typeof price !== 'number') throw new Error('an alert of the history has no price number');
  if (typeof move !== 'number') throw new Error('an alert of the history has no percent_move number');
  if (typeof tier !== 'string') throw new Error('an alert of the history has no quality_tier text');
  const row = el('div', 'dossier-alert-item');
  row.appendChild(el('span', 'dossier-alert-time', formatDateTime(alert.timestamp)));
  const kind = formatAlertType(alert.alert_type);
  const badge = el('span', 'type-badge', kind.text);
  if (kind.className) badge.classList.add(kind.className);
  row.appendChild(badge);
  const rising = move >= 0;
  const priceCell = el('span', 'dossier-alert-price', `$${price.toFixed(2)} `);
  priceCell.appendChild(el('span', rising ? 'move positive' : 'move negative', `${rising ? '+' : ''}${move.toFixed(1)}%`));
  row.appendChild(priceCell);
  const tierBadge = el('span', 'tier-badge', clipText(tier));
  // A class of the server's text only when it is one class name.
  if (/^[^\s]+$/.test(tier)) tierBadge.classList.add(`tier-${tier.toLowerCase()}`);
  row.appendChild(tierBadge);
  return row;
}

// One item of the news history: time and source badge, then the headline.
function newsHistoryItem(article) {
  if (!article || typeof article !== 'object') throw new Error('an article of the history is not an object');
  const item = el('div', 'dossier-news-item');
  item.dataset.articleId = isPresent(article.article_id) ? String(article.article_id) : '';
  const meta = el('div', 'dossier-news-meta');
  meta.appendChild(el('span', 'dossier-news-time', formatDateTime(article.timestamp)));
  const badge = el('span', 'news-source-badge', isPresent(article.source) ? clipText(article.source) : '');
  const sourceClass = newsSourceClass(article.source);
  if (sourceClass) badge.classList.add(sourceClass);
  meta.appendChild(badge);
  item.appendChild(meta);
  item.appendChild(el('div', 'dossier-news-headline', isPresent(article.headline) ? clipText(article.headline) : ''));
  return item;
}

// The news pane's colour class of a source (none for an unknown one).
function newsSourceClass(source) {
  return hooks.getNewsSourceClass(source) || '';
}

// The two history lists: their command, the list key of an answer, their
// elements, their page variables and how an item is drawn.
const ALERT_HISTORY = {
  command: 'fetch_symbol_alerts',
  itemsKey: 'alerts',
  pageKey: 'dossierAlertPage',
  pagesKey: 'dossierAlertPages',
  countEl: dossierAlertCount,
  listEl: dossierAlerts,
  button: dossierLoadMoreAlerts,
  item: alertHistoryRow,
  loadMoreFailure: 'Failed to load more alerts:',
};

const NEWS_HISTORY = {
  command: 'fetch_symbol_news',
  itemsKey: 'articles',
  pageKey: 'dossierNewsPage',
  pagesKey: 'dossierNewsPages',
  countEl: dossierNewsCount,
  listEl: dossierNews,
  button: dossierLoadMoreNews,
  item: newsHistoryItem,
  loadMoreFailure: 'Failed to load more news:',
};

// Takes a history page: its page number, page count and total first (so
// that after a page that fails to draw the next Load More asks for the page
// after it), then its items in one insertion, replacing the list or after
// it; an item that cannot be drawn throws before the list is touched.
function renderHistory(history, data, append) {
  if (!data || typeof data !== 'object') throw new Error(`the ${history.itemsKey} page is not an object`);
  dossier[history.pageKey] = data.page;
  dossier[history.pagesKey] = data.pages;
  history.countEl.textContent = `(${clipText(data.total)})`;
  const list = data[history.itemsKey];
  if (!Array.isArray(list)) throw new Error(`the ${history.itemsKey} page has no ${history.itemsKey} list`);
  const items = document.createDocumentFragment();
  for (const entry of list) items.appendChild(history.item(entry));
  if (append) history.listEl.appendChild(items);
  else history.listEl.replaceChildren(items);
  history.button.style.display = data.page < data.pages ? '' : 'none';
}

export function renderDossierAlerts(data, append) {
  renderHistory(ALERT_HISTORY, data, append);
}

export function renderDossierNews(data, append) {
  renderHistory(NEWS_HISTORY, data, append);
}

function historyPage(history, symbol, page) {
  return invoke(history.command, { symbol, page, perPage: DOSSIER_PAGE_SIZE });
}

// Opens the panel for a symbol (upper-cased, then trimmed) and loads the
// profile and the first page of both histories, one after the other. A
// failure stops the loading and shows its text in place of the content; a
// newer opening or a closing drops what is still on its way.
export async function openSymbolDossier(symbol) {
  if (symbol === undefined || symbol === null || symbol === '') return;
  const name = String(symbol).toUpperCase().trim();
  if (!name) return;
  const opening = ++dossierOpening;
  dossier.dossierSymbol = name;
  dossier.dossierAlertPage = 1;
  dossier.dossierNewsPage = 1;
  dossierTitle.textContent = name;
  dossierLoading.textContent = 'Loading...';
  dossierLoading.style.display = '';
  dossierContent.style.display = 'none';
  dossierAlerts.replaceChildren();
  dossierNews.replaceChildren();
  dossierLoadMoreAlerts.style.display = 'none';
  dossierLoadMoreNews.style.display = 'none';
  dossierPanel.classList.remove('hidden');

  try {
    const profile = await invoke('fetch_symbol_profile', { symbol: name });
    if (opening !== dossierOpening) return;
    renderDossierProfile(profile);
    const alertPage = await historyPage(ALERT_HISTORY, name, 1);
    if (opening !== dossierOpening) return;
    renderDossierAlerts(alertPage, false);
    const newsPage = await historyPage(NEWS_HISTORY, name, 1);
    if (opening !== dossierOpening) return;
    renderDossierNews(newsPage, false);
  } catch (error) {
    if (opening !== dossierOpening) return;
    console.error('Failed to load dossier:', error);
    dossierLoading.textContent = `Failed to load: ${clipText(errorText(error))}`;
    return;
  }
  dossierLoading.style.display = 'none';
  dossierContent.style.display = '';
}

export function isSymbolDossierOpen() {
  return !dossierPanel.classList.contains('hidden');
}

// Slides the panel out; its lists keep their content until the next opening.
export function closeSymbolDossier() {
  dossierOpening++;
  dossierPanel.classList.add('hidden');
  dossier.dossierSymbol = null;
}

// The next page of a history list, added after the shown ones. Its answer is
// taken only while the panel shows the opening that asked and that page is
// still the next one: a second click before the answer asks for the same
// page, and whichever answer comes first is added, once. A failure is only
// logged.
async function loadMoreHistory(history) {
  const symbol = dossier.dossierSymbol;
  if (symbol === null || !(dossier[history.pageKey] < dossier[history.pagesKey])) return;
  const opening = dossierOpening;
  const page = dossier[history.pageKey] + 1;
  try {
    const data = await historyPage(history, symbol, page);
    if (opening !== dossierOpening || dossier[history.pageKey] !== page - 1) return;
    renderHistory(history, data, true);
  } catch (error) {
    console.error(history.loadMoreFailure, error);
  }
}

export function loadMoreDossierAlerts() {
  return loadMoreHistory(ALERT_HISTORY);
}

export function loadMoreDossierNews() {
  return loadMoreHistory(NEWS_HISTORY);
}

// A click in a news item with an article id opens the article dialog with
// what the item shows; the dialog loads the content itself.
function handleDossierNewsClick(event) {
  const item = event.target.closest('.dossier-news-item');
  if (!item || !item.dataset.articleId) return;
  hooks.openNewsModal({
    article_id: item.dataset.articleId,
    headline: item.querySelector('.dossier-news-headline').textContent,
    source: item.querySelector('.news-source-badge').textContent,
    symbols: [dossier.dossierSymbol],
    timestamp: item.querySelector('.dossier-news-time').textContent,
    url: null,
    summary: null,
  });
}

// Enter opens the dossier of the typed symbol (trimmed) and empties the box;
// a blank box does nothing.
function handleLookupKeydown(event) {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  const typed = lookupInput.value.trim();
  if (!typed) return;
  openSymbolDossier(typed);
  lookupInput.value = '';
  lookupInput.blur();
}

// The panel's own controls, the lookup box and the menu's details entry,
// wired when the page loads (before the start-up).
export function wireDossierControls() {
  dossierClose.addEventListener('click', closeSymbolDossier);
  dossierLoadMoreAlerts.addEventListener('click', loadMoreDossierAlerts);
  dossierLoadMoreNews.addEventListener('click', loadMoreDossierNews);
  dossierNews.addEventListener('click', handleDossierNewsClick);
  lookupInput.addEventListener('keydown', handleLookupKeydown);
  ctxSymbolDetails.addEventListener('click', handleContextMenuDetails);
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
