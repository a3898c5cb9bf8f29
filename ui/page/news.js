// The news pane, the news dialog and the news contexts that decorate alerts.
//
// The pane shows one of two lists: the news fetched for the selected symbols
// when there is any, else the live list (news of the feed, contract news of
// the news contexts and the history loaded at start), narrowed to the
// selected symbols while the Filter box is ticked. Every server text goes in
// as text; only the dialog's article content is markup, and that through the
// sanitiser of article-html.js.
//
// Answers that a newer request has superseded are dropped: a symbol-news
// answer for an older selection, and the content of an article the dialog
// no longer shows.
//
// The saving of the Filter box goes through a hook, which the page's entry
// (core.js) connects.

import { sanitizeArticleHtml, webAddress } from './article-html.js';
import { $, el, keptItems, placeChildren, setPaneStatus } from './dom.js';
import { countEvent } from './diagnostics.js';
import { ArrivalFlash } from './flash.js';
import { clipText, errorText, formatDateTime, parseTime } from './format.js';
import { invoke } from './host.js';
import { registerSection, scheduleRender } from './scheduler.js';
import { state } from './state.js';

// The live list keeps this many articles, newest first.
export const MAX_NEWS_ARTICLES = 200;
// A news context decorates the alerts of its symbol that arrive within this
// time after it.
export const NEWS_CONTEXT_WINDOW_MS = 3600000;
const SYMBOL_NEWS_LIMIT = 50;
// The symbols an item shows.
const ITEM_SYMBOLS = 3;

const filterNewsCheckbox = $('filter-news-by-symbol');
const pauseNewsCheckbox = $('pause-news');
const pauseNewsLabel = pauseNewsCheckbox.nextElementSibling;
const newsConnectionStatusEl = $('news-connection-status');
const newsListEl = $('news-list');
const newsModal = $('news-modal');
const newsModalClose = $('news-modal-close');
const newsModalHeadline = $('news-modal-headline');
const newsModalSource = $('news-modal-source');
const newsModalSymbols = $('news-modal-symbols');
const newsModalTime = $('news-modal-time');
const newsModalContent = $('news-modal-content');
const newsModalUrl = $('news-modal-url');

const newsFlash = new ArrivalFlash();

// Set by the entry; until then the pane stands alone.
export const hooks = {
  saveFilterSettings: () => {},
};

// Articles that arrived while paused: the buffer keeps the newest
// MAX_NEWS_ARTICLES (all that a resume can show), the count all of them.
let pausedNewsCount = 0;
// The latest symbol-news fetch and article-content fetch: an answer to an
// earlier one is dropped.
let symbolNewsRequest = 0;
let articleRequest = 0;

registerSection('news', () => renderNewsList(true));

function hasText(value) {
  return typeof value === 'string' && value !== '';
}

function symbolsOf(article) {
  return Array.isArray(article.symbols) ? article.symbols.map((symbol) => String(symbol ?? '')) : [];
}

function articleIdOf(article) {
  return String(article.article_id ?? '');
}

// The time an article shows: its timestamp, or when it has none its creation time.
function articleTime(article) {
  return hasText(article.timestamp) ? article.timestamp : article.created_at;
}

// ---------- Sources ----------

const PROVIDER_SOURCES = new Map([
  ['BZ', 'ibkr-bz'],
  ['DJ-N', 'ibkr-djnl'],
  ['DJ-RTG', 'ibkr-djnl'],
  ['DJ-RTS', 'ibkr-djnl'],
  ['FLY', 'ibkr-fly'],
]);

// The source of a news-context article from its provider code (IBKR's news
// provider codes, compared upper-cased); an unlisted code stays as it came.
export function providerCodeToSource(provider) {
  if (!hasText(provider)) return 'ibkr';
  return PROVIDER_SOURCES.get(provider.toUpperCase()) ?? provider;
}

// Source (lower-cased) to its badge class and short name.
const SOURCES = new Map([
  ['benzinga', ['bz', 'BZ']],
  ['ibkr-bz', ['bz', 'BZ']],
  ['dow jones', ['dj', 'DJ']],
  ['dowjones', ['dj', 'DJ']],
  ['ibkr-djnl', ['dj', 'DJ']],
  ['fly', ['fly', 'FLY']],
  ['fly on the wall', ['fly', 'FLY']],
  ['ibkr-fly', ['fly', 'FLY']],
  ['alpaca', ['alp', 'ALP']],
]);

function knownSource(source) {
  return hasText(source) ? SOURCES.get(source.toLowerCase()) : undefined;
}

// The badge class of a source, or '' for a source without one.
export function getNewsSourceClass(source) {
  const known = knownSource(source);
  return known ? known[0] : '';
}

// The badge text of a source: its short name, else its first three
// characters upper-cased; "UNK" without a source.
export function getShortSourceName(source) {
  const known = knownSource(source);
  if (known) return known[1];
  if (!hasText(source)) return 'UNK';
  return Array.from(source).slice(0, 3).join('').toUpperCase();
}

function sourceBadgeClass(source) {
  const sourceClass = getNewsSourceClass(source);
  return sourceClass ? `news-source-badge ${sourceClass}` : 'news-source-badge';
}

// ---------- News contexts ----------

// Puts the breaking-news fields of a cache entry on an alert; the alert's
// own sentiment stays when the entry has none.
function decorateAlert(alert, entry) {
  alert.has_breaking_news = true;
  alert.news_headline = entry.headline;
  alert.latest_news_ts = entry.article_time;
  alert.breaking_news_keywords = entry.keywords.slice();
  if (entry.news_sentiment !== null) alert.news_sentiment = entry.news_sentiment;
}

// An arriving alert takes the news context received for its symbol within
// the last hour (an entry exactly one hour old still applies).
export function applyCachedNewsContext(alert) {
  if (!alert || typeof alert !== 'object') return;
  const entry = state.newsContextCache.get(alert.symbol);
  if (!entry || Date.now() - entry.received_at > NEWS_CONTEXT_WINDOW_MS) return;
  decorateAlert(alert, entry);
}

function contextTime(article) {
  const time = parseTime(article.article_time);
  return Number.isFinite(time) ? time : 0;
}

// The context's articles not in the live list or the pause buffer yet, as
// contract news of its symbol, oldest first so that the newest ends on top.
function addContractNews(symbol, articles) {
  const known = new Set();
  for (const article of state.newsArticles) known.add(articleIdOf(article));
  for (const article of state.pausedNewsArticles) known.add(articleIdOf(article));
  const oldestFirst = articles
    .filter((article) => article !== null && typeof article === 'object')
    .map((article) => ({ article, time: contextTime(article) }))
    .sort((a, b) => a.time - b.time)
    .map((entry) => entry.article);
  for (const article of oldestFirst) {
    const id = articleIdOf(article);
    if (known.has(id)) continue;
    known.add(id);
    addNewsArticle({
      article_id: id,
      timestamp: article.article_time,
      source: providerCodeToSource(article.provider),
      symbols: [symbol],
      headline: article.headline,
      is_contract_news: true,
    });
  }
}

// Handler of "news-context": a context with breaking news for a symbol is
// cached for the symbol, decorates the held alerts of the symbol and brings
// its articles in as contract news. Any other context is dropped whole.
export function handleNewsContext(context) {
  countEvent();
  if (!context || typeof context !== 'object' || context.has_breaking_news !== true) return;
  const { symbol } = context;
  if (!hasText(symbol)) return;
  const articles = Array.isArray(context.articles) ? context.articles : [];
  const first = articles.length > 0 && articles[0] && typeof articles[0] === 'object' ? articles[0] : null;
  const entry = {
    headline: first ? first.headline : 'Breaking news available',
    article_time: first ? first.article_time : context.timestamp,
    keywords: Array.isArray(context.keywords) ? context.keywords : [],
    news_sentiment: context.news_sentiment ?? null,
    received_at: Date.now(),
  };
  state.newsContextCache.set(symbol, entry);

  // The held alerts only: those waiting in the table's pause buffer take the
  // entry from the cache when they arrived, or not at all.
  let changed = false;
  for (const alert of state.alerts) {
    if (alert.symbol !== symbol) continue;
    decorateAlert(alert, entry);
    changed = true;
  }
  if (changed) scheduleRender('alerts');

  if (articles.length > 0) addContractNews(symbol, articles);
}

// ---------- The live list and its pause ----------

// Handler of "new-news" (and of each contract article): to the top of the
// live list, or into the buffer while paused.
export function addNewsArticle(article) {
  countEvent();
  if (!article || typeof article !== 'object') return;
  if (state.isNewsPaused) {
    state.pausedNewsArticles.unshift(article);
    if (state.pausedNewsArticles.length > MAX_NEWS_ARTICLES) state.pausedNewsArticles.length = MAX_NEWS_ARTICLES;
    pausedNewsCount++;
    updateNewsPauseLabel();
    return;
  }
  state.newsArticles.unshift(article);
  if (state.newsArticles.length > MAX_NEWS_ARTICLES) state.newsArticles.length = MAX_NEWS_ARTICLES;
  scheduleRender('news');
}

export function updateNewsPauseLabel() {
  pauseNewsLabel.textContent = state.isNewsPaused && pausedNewsCount > 0 ? `Pause (${pausedNewsCount})` : 'Pause';
}

// The Pause box: un-ticked, the buffered articles go in front of the live
// list, which keeps its newest MAX_NEWS_ARTICLES.
export function toggleNewsPause() {
  state.isNewsPaused = pauseNewsCheckbox.checked;
  if (!state.isNewsPaused) {
    if (state.pausedNewsArticles.length > 0) {
      state.newsArticles = state.pausedNewsArticles.concat(state.newsArticles).slice(0, MAX_NEWS_ARTICLES);
      state.pausedNewsArticles = [];
      renderNewsList(false);
    }
    pausedNewsCount = 0;
  }
  updateNewsPauseLabel();
}

// ---------- Symbol news ----------

// The news of the selected symbols, in the order in which they were
// selected; called by the sidebar after each click that changed the
// selection. Only the answer to the latest request is taken.
export async function fetchSymbolNews() {
  const request = ++symbolNewsRequest;
  if (state.selectedSymbols.size === 0) {
    state.symbolNewsArticles = [];
    state.isLoadingSymbolNews = false;
    renderNewsList(false);
    return;
  }
  state.isLoadingSymbolNews = true;
  renderNewsList(false);
  let articles = [];
  try {
    const answer = await invoke('fetch_news_for_symbols', {
      symbols: Array.from(state.selectedSymbols),
      limit: SYMBOL_NEWS_LIMIT,
    });
    if (!Array.isArray(answer)) throw new Error('the answer is not a list of articles');
    articles = answer.filter((article) => article !== null && typeof article === 'object');
  } catch (error) {
    console.error('Failed to fetch symbol news:', errorText(error));
  }
  if (request !== symbolNewsRequest) return;
  state.symbolNewsArticles = articles;
  state.isLoadingSymbolNews = false;
  renderNewsList(false);
}

// The selection was cleared: the fetched news goes, and an answer still on
// its way is dropped.
export function resetSymbolNews() {
  symbolNewsRequest++;
  state.symbolNewsArticles = [];
  state.isLoadingSymbolNews = false;
}

// ---------- The list ----------

// The articles the pane shows, in their order.
export function displayedNewsArticles() {
  const selected = state.selectedSymbols;
  if (selected.size === 0) return state.newsArticles;
  if (state.symbolNewsArticles.length > 0) return state.symbolNewsArticles;
  if (!state.filterNewsBySymbol) return state.newsArticles;
  return state.newsArticles.filter((article) => symbolsOf(article).some((symbol) => selected.has(symbol)));
}

function createNewsItem(article) {
  const item = el('div', 'news-item');
  if (article.is_contract_news === true) item.classList.add('contract-news');
  item.dataset.articleId = articleIdOf(article);
  item.append(
    el('span', sourceBadgeClass(article.source), getShortSourceName(article.source)),
    el('span', 'news-symbols', clipText(symbolsOf(article).slice(0, ITEM_SYMBOLS).join(', '))),
    el('span', 'news-headline', hasText(article.headline) ? clipText(article.headline) : ''),
    el('span', 'news-time', formatDateTime(articleTime(article))),
  );
  return item;
}

// The items of the last render, by article: a render keeps the item of every
// article still shown (an item shows nothing of the article that can change
// but its selection), so an arrival adds one item in front of the others.
let newsItems = new Map();

// Draws the list; isNew marks the first item as newly arrived.
export function renderNewsList(isNew = false) {
  newsFlash.clear();
  if (state.isLoadingSymbolNews) {
    newsItems = new Map();
    newsListEl.textContent = '';
    newsListEl.appendChild(el('div', 'news-loading', 'Loading news...'));
    return;
  }
  const { items, drawn } = keptItems(displayedNewsArticles(), newsItems, createNewsItem);
  for (const item of items) {
    const selected = state.selectedNewsItem !== null && item.dataset.articleId === state.selectedNewsItem;
    if (item.classList.contains('selected') !== selected) item.classList.toggle('selected', selected);
  }
  newsItems = drawn;
  placeChildren(newsListEl, items);
  if (isNew && newsListEl.firstElementChild) newsFlash.mark([newsListEl.firstElementChild]);
}

export function setNewsConnectionStatus(connected) {
  setPaneStatus(newsConnectionStatusEl, connected === true);
}

function handleFilterNewsChange() {
  state.filterNewsBySymbol = filterNewsCheckbox.checked;
  renderNewsList(false);
  hooks.saveFilterSettings();
}

// Applies the saved Filter box of the pane.
export function applyNewsFilterSetting(enabled) {
  state.filterNewsBySymbol = enabled;
  filterNewsCheckbox.checked = enabled;
}

// ---------- Selection ----------

export function selectNewsItem(articleId) {
  state.selectedNewsItem = articleId;
  scheduleRender('news');
}

function itemOf(articleId) {
  for (const item of newsListEl.children) {
    if (item.dataset.articleId === articleId) return item;
  }
  return null;
}

export function scrollNewsItemIntoView(articleId) {
  const item = itemOf(articleId);
  if (item) item.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

// Moves the selection one item down (step 1) or up (-1) through the shown
// articles, wrapping at either end; from no selection, or one not shown,
// down goes to the first and up to the last.
function moveNewsSelection(step) {
  const shown = displayedNewsArticles();
  if (shown.length === 0) return;
  const selected = state.selectedNewsItem;
  const index = selected === null ? -1 : shown.findIndex((article) => articleIdOf(article) === selected);
  let next;
  if (step > 0) next = index < 0 || index === shown.length - 1 ? 0 : index + 1;
  else next = index <= 0 ? shown.length - 1 : index - 1;
  state.selectedNewsItem = articleIdOf(shown[next]);
  renderNewsList(false);
  scrollNewsItemIntoView(state.selectedNewsItem);
}

export function selectNextNewsItem() {
  moveNewsSelection(1);
}

export function selectPrevNewsItem() {
  moveNewsSelection(-1);
}

export function openArticleOfId(articleId) {
  const article = findNewsArticle(articleId);
  if (article) openNewsModal(article);
}

// The list's own keys while it has the focus. Enter is marked handled, so
// the page-wide Enter shortcut does not open the article a second time.
function handleNewsListKeydown(event) {
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    moveNewsSelection(event.key === 'ArrowDown' ? 1 : -1);
    return;
  }
  if (event.key === 'Enter') {
    event.preventDefault();
    if (state.selectedNewsItem !== null) openArticleOfId(state.selectedNewsItem);
  }
}

function handleNewsListClick(event) {
  newsListEl.focus();
  const item = event.target.closest('.news-item');
  if (item) selectNewsItem(item.dataset.articleId);
}

function handleNewsListDoubleClick(event) {
  const item = event.target.closest('.news-item');
  if (item) openArticleOfId(item.dataset.articleId);
}

// The article of an id: looked up in the live news, then in the selected
// symbols' news; null when neither holds it.
export function findNewsArticle(articleId) {
  return state.newsArticles.find((article) => articleIdOf(article) === articleId)
    || state.symbolNewsArticles.find((article) => articleIdOf(article) === articleId)
    || null;
}

// ---------- The article dialog ----------

function showArticleHtml(html) {
  newsModalContent.replaceChildren(sanitizeArticleHtml(html));
}

// Fills the dialog from the article, shows it, and loads the article's
// content: its body, else its summary, as sanitised markup. A failed load
// shows the article's own summary, else the failure.
export async function openNewsModal(article) {
  if (!article || typeof article !== 'object') return;
  newsModalHeadline.textContent = hasText(article.headline) ? clipText(article.headline) : 'News Article';
  newsModalSource.textContent = getShortSourceName(article.source);
  newsModalSource.className = sourceBadgeClass(article.source);
  newsModalSymbols.textContent = clipText(symbolsOf(article).join(', '));
  newsModalTime.textContent = formatDateTime(articleTime(article));
  newsModalContent.textContent = 'Loading...';
  // Only a web address is a link.
  const address = webAddress(article.url);
  if (address) {
    newsModalUrl.href = address;
    newsModalUrl.style.display = 'inline-block';
  } else {
    newsModalUrl.removeAttribute('href');
    newsModalUrl.style.display = 'none';
  }
  newsModal.classList.remove('hidden');

  const request = ++articleRequest;
  let answer;
  try {
    answer = await invoke('fetch_article_content', { articleId: article.article_id });
  } catch (error) {
    console.error('Failed to fetch article content:', errorText(error));
    if (request !== articleRequest) return;
    if (hasText(article.summary)) showArticleHtml(clipText(article.summary));
    else newsModalContent.textContent = `Failed to load content: ${clipText(errorText(error))}`;
    return;
  }
  if (request !== articleRequest) return;
  const content = answer !== null && typeof answer === 'object' ? answer : {};
  if (hasText(content.content)) showArticleHtml(content.content);
  else if (hasText(content.summary)) showArticleHtml(clipText(content.summary));
  else newsModalContent.textContent = 'No content available.';
}

export function isNewsModalOpen() {
  return !newsModal.classList.contains('hidden');
}

export function closeNewsModal() {
  newsModal.classList.add('hidden');
}

// The pane's and the dialog's controls, wired by the start-up's control step.
export function wireNewsControls() {
  newsModalClose.addEventListener('click', closeNewsModal);
  newsModal.querySelector('.modal-backdrop').addEventListener('click', closeNewsModal);
  pauseNewsCheckbox.addEventListener('change', toggleNewsPause);
  filterNewsCheckbox.addEventListener('change', handleFilterNewsChange);
  newsListEl.addEventListener('keydown', handleNewsListKeydown);
  newsListEl.addEventListener('click', handleNewsListClick);
  newsListEl.addEventListener('dblclick', handleNewsListDoubleClick);
}
