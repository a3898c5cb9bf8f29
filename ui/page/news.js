// The news pane, the news dialog and the news contexts that decorate alerts.

import { $, setPaneStatus } from './dom.js';
import { countEvent } from './diagnostics.js';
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
