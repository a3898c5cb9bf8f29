// The news pane, the news dialog and the news contexts that decorate alerts.

import { $, setPaneStatus } from './dom.js';
import { countEvent } from './diagnostics.js';
import { invoke } from './host.js';
import { registerSection } from './scheduler.js';
import { saveFilterSettings } from './settings.js';
import { state } from './state.js';

const filterNewsCheckbox = $('filter-news-by-symbol');
const pauseNewsCheckbox = $('pause-news');
const newsConnectionStatusEl = $('news-connection-status');
const newsListEl = $('news-list');
const newsModal = $('news-modal');
const newsModalClose = $('news-modal-close');

registerSection('news', () => renderNewsList(true));

export function applyCachedNewsContext(alert) {
  // Not built yet: decorating an arriving alert from a news context received
  // for its symbol within the last hour.
}

// Handler of "news-context".
export function handleNewsContext(context) {
  countEvent();
  // Not built yet: the cache entry, the patch of held alerts and the
  // contract news.
}

// Handler of "new-news".
export function addNewsArticle(article) {
  countEvent();
  // Not built yet: adding the article to the news list.
}

export function renderNewsList(isNew) {
  // Not built yet: the news list.
}

// The news of the selected symbols, in the order in which they were
// selected; called by the sidebar after each click that changed the
// selection. An answer replaces the fetched list whenever it arrives.
export async function fetchSymbolNews() {
  if (state.selectedSymbols.size === 0) {
    state.symbolNewsArticles = [];
    state.isLoadingSymbolNews = false;
    renderNewsList();
    return;
  }
  state.isLoadingSymbolNews = true;
  renderNewsList();
  try {
    const articles = await invoke('fetch_news_for_symbols', { symbols: Array.from(state.selectedSymbols), limit: 50 });
    state.symbolNewsArticles = Array.isArray(articles) ? articles : [];
  } catch (error) {
    console.error('Failed to fetch symbol news:', error);
    state.symbolNewsArticles = [];
  }
  state.isLoadingSymbolNews = false;
  renderNewsList();
}

export function setNewsConnectionStatus(connected) {
  setPaneStatus(newsConnectionStatusEl, connected === true);
}

function toggleNewsPause() {
  // Not built yet: pausing the news list.
}

function handleFilterNewsChange() {
  state.filterNewsBySymbol = filterNewsCheckbox.checked;
  renderNewsList();
  saveFilterSettings();
}

// Applies the saved Filter box of the pane.
export function applyNewsFilterSetting(enabled) {
  state.filterNewsBySymbol = enabled;
  filterNewsCheckbox.checked = enabled;
}

function handleNewsListKeydown(event) {
  // Not built yet: moving the news selection by keys and opening it by Enter.
}

function handleNewsListClick(event) {
  // Not built yet: selecting a news item.
}

function handleNewsListDoubleClick(event) {
  // Not built yet: opening a news item in the news dialog.
}

// The article of an id: looked up in the live news, then in the selected
// symbols' news; null when neither holds it.
export function findNewsArticle(articleId) {
  return state.newsArticles.find((article) => article.article_id === articleId)
    || state.symbolNewsArticles.find((article) => article.article_id === articleId)
    || null;
}

export function openNewsModal(article) {
  // Not built yet: filling the news dialog from the article, showing it and
  // fetching the article's content.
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
