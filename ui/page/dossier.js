// The symbol dossier panel: a symbol's profile and its alert and news
// histories, opened from the lookup box or the symbol menu (context-menu.js).
//
// Every text that comes from the server goes in as text or as a DOM
// property; the only markup here is the items' own structure and classes.
//
// The news sources' classes and the article dialog are the news area's,
// reached through hooks that the page's entry (core.js) connects.

import { $, el } from './dom.js';
import {
  clipText, errorText, formatAlertType, formatDateTime, formatNumber, isNonEmptyText, isPresent, textOrDash,
} from './format.js';
import { invoke } from './host.js';

// Set by the entry; until then the panel stands alone.
export const hooks = {
  getNewsSourceClass: () => '',
  openNewsModal: () => {},
};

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

// The panel's own controls and the lookup box, wired when the page loads
// (before the start-up).
export function wireDossierControls() {
  dossierClose.addEventListener('click', closeSymbolDossier);
  dossierLoadMoreAlerts.addEventListener('click', loadMoreDossierAlerts);
  dossierLoadMoreNews.addEventListener('click', loadMoreDossierNews);
  dossierNews.addEventListener('click', handleDossierNewsClick);
  lookupInput.addEventListener('keydown', handleLookupKeydown);
}
