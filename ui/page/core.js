// The page's frame: the start-up (subscriptions, the state and history it
// loads, the saved settings it applies, the controls it wires), the alert
// feed's indicator with Reconnect, Clear and the Always on Top switch.
//
// With main.js it is the page's entry, the one module that imports the
// areas. The areas import only the shared modules (state, formatting, DOM
// helpers, host, scheduler and the like), never each other: an area redraws
// another through the scheduler's sections, and what one area's action does
// in another goes through the first area's hooks, connected here when the
// page loads.

import {
  addAlert, endPause, hooks as tableHooks, openTradingView, renderAlerts, tableView, toggleGrouping, togglePause,
  wireTableControls,
} from './alert-table.js';
import { $ } from './dom.js';
import { startDiagnostics } from './diagnostics.js';
import { invoke, listen } from './host.js';
import {
  hooks as keyboardHooks, setupKeyboardShortcuts, setupResizeHandles, showStartupTip,
} from './keyboard.js';
import {
  addNewsArticle, applyCachedNewsContext, applyNewsFilterSetting, closeNewsModal, fetchSymbolNews,
  getNewsSourceClass, handleNewsContext, hooks as newsHooks, isNewsModalOpen, openArticleOfId, openNewsModal,
  renderNewsList, resetSymbolNews, setNewsConnectionStatus, wireNewsControls,
} from './news.js';
import {
  addPatternAlert, applyPatternFilterSetting, hooks as patternHooks, renderPatternList, setPatternConnectionStatus,
  wirePatternControls,
} from './patterns.js';
import { hooks as contextMenuHooks, showContextMenu, wireContextMenuControls } from './context-menu.js';
import { closeSymbolDossier, hooks as dossierHooks, isSymbolDossierOpen, openSymbolDossier } from './dossier.js';
import { hooks as settingsHooks, saveFilterSettings, schemesOf, toggleSettings, wireSettingsControls } from './settings.js';
import {
  applyFilterSettings, clearSymbolSearch, hooks as sidebarHooks, renderSymbolList, updateStats, updateSymbolCounts,
  wireSidebarControls,
} from './sidebar.js';
import { holdRecord } from './settings-record.js';
import { playAudioAlert, testSound } from './sounds.js';

// What each area asks of the others, before any event or control can ask.
function connectAreas() {
  Object.assign(tableHooks, { applyCachedNewsContext, showContextMenu, saveFilterSettings });
  Object.assign(sidebarHooks, { fetchSymbolNews, resetSymbolNews, saveFilterSettings });
  Object.assign(newsHooks, { saveFilterSettings });
  Object.assign(patternHooks, { openTradingView, saveFilterSettings });
  Object.assign(contextMenuHooks, { openSymbolDossier, openTradingView });
  Object.assign(dossierHooks, { getNewsSourceClass, openNewsModal });
  Object.assign(settingsHooks, { testSound });
  Object.assign(keyboardHooks, {
    togglePause, toggleGrouping, isSymbolDossierOpen, closeSymbolDossier, isNewsModalOpen, closeNewsModal,
    toggleSettings, openArticleOfId,
  });
}

connectAreas();

// An address as the console shows it: a user name and password written
// before the host ("https://user:secret@host/") are replaced by "***", so
// the console never holds a login in clear.
export function addressForLog(url) {
  if (typeof url !== 'string') return url;
  return url.replace(/^([A-Za-z][A-Za-z0-9+.-]*:\/\/)[^/?#]*@/, '$1***@');
}
import { state } from './state.js';

const connectionStatusEl = $('connection-status');
const reconnectBtn = $('reconnect-btn');
const alwaysOnTopCheckbox = $('always-on-top');
const clearBtn = $('clear-btn');

// The alert feed's indicator; takes { connected, protocol } or a bare boolean.
export function setConnectionStatus(status) {
  const isObject = status !== null && typeof status === 'object';
  const connected = isObject ? Boolean(status.connected) : Boolean(status);
  const protocol = isObject && status.protocol ? String(status.protocol) : '';
  console.log('Alerts connection status:', connected ? 'Connected' : 'Disconnected', protocol);
  if (connected) {
    connectionStatusEl.textContent = '';
    if (protocol) {
      const protocolSpan = document.createElement('span');
      protocolSpan.className = 'status-protocol';
      protocolSpan.textContent = protocol;
      connectionStatusEl.appendChild(protocolSpan);
    }
    connectionStatusEl.appendChild(document.createTextNode('Connected'));
    connectionStatusEl.className = 'status connected';
  } else {
    connectionStatusEl.textContent = 'Disconnected';
    connectionStatusEl.className = 'status disconnected';
  }
}

export async function reconnectAlerts() {
  console.log('Manual reconnect requested');
  connectionStatusEl.textContent = 'Reconnecting...';
  connectionStatusEl.className = 'status reconnecting';
  try {
    await invoke('reconnect');
  } catch (error) {
    console.error('Reconnect failed:', error);
    connectionStatusEl.textContent = 'Disconnected';
    connectionStatusEl.className = 'status disconnected';
  }
}

// Empties the page's alert lists once the back end has cleared its own.
export async function clearAlerts() {
  try {
    await invoke('clear_alerts');
  } catch (error) {
    console.error('Failed to clear alerts:', error);
    return;
  }
  state.alerts = [];
  state.pausedAlerts = [];
  tableView.clear();
  state.selectedSymbols.clear();
  state.lastClickedSymbol = null;
  clearSymbolSearch();
  endPause();
  updateStats();
  renderSymbolList();
  renderAlerts();
  renderNewsList();
  renderPatternList();
}

export async function toggleAlwaysOnTop() {
  try {
    await invoke('set_always_on_top', { enabled: alwaysOnTopCheckbox.checked });
  } catch (error) {
    console.error('Failed to set always-on-top:', error);
  }
}

function alertKey(alert) {
  return `${alert.symbol}-${alert.timestamp}-${alert.alert_type_code}`;
}

function newsKey(article) {
  return article.article_id ? article.article_id : article.headline;
}

// The entries of a history answer whose key is not among those of the held
// entries, in answer order (the answer's entries are not compared with each
// other).
function freshHistory(history, held, keyOf) {
  const keys = new Set(held.map(keyOf));
  return history.filter((entry) => !keys.has(keyOf(entry)));
}

// History alerts not held yet go in front of the held list, in answer order.
function mergeHistoricalAlerts(history) {
  if (!Array.isArray(history) || history.length === 0) return;
  const fresh = freshHistory(history, state.alerts, alertKey);
  if (fresh.length > 0) {
    state.alerts = fresh.concat(state.alerts);
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
  }
  console.log(`Loaded ${history.length} historical alerts from API (${fresh.length} new after dedup)`);
}

function mergeHistoricalNews(history) {
  if (!Array.isArray(history) || history.length === 0) return;
  const fresh = freshHistory(history, state.newsArticles, newsKey);
  if (fresh.length > 0) {
    state.newsArticles = fresh.concat(state.newsArticles);
    renderNewsList();
  }
  console.log(`Loaded ${history.length} historical news from API (${fresh.length} new after dedup)`);
}

export function applyLoadedSettings(settings) {
  state.audioEnabled = Boolean(settings.audio_alerts);
  applyFilterSettings(settings);
  const colors = schemesOf(settings);
  state.colorSchemes.float = colors.float;
  state.colorSchemes.volume = colors.volume;
  state.soundType = settings.alert_sound || 'beep';
  const volume = settings.sound_volume === undefined || settings.sound_volume === null ? 30 : Number(settings.sound_volume);
  state.soundVolume = volume / 100;
  applyNewsFilterSetting(settings.filter_news_by_symbol !== false);
  applyPatternFilterSetting(settings.filter_patterns_by_symbol !== false);
  renderAlerts();
}

// The header's own controls and every area's, in the start-up's order.
function wireControls() {
  clearBtn.addEventListener('click', clearAlerts);
  alwaysOnTopCheckbox.addEventListener('change', toggleAlwaysOnTop);
  reconnectBtn.addEventListener('click', reconnectAlerts);
  wireSidebarControls();
  wireContextMenuControls();
  wireTableControls();
  wirePatternControls();
  wireSettingsControls();
  wireNewsControls();
  setupKeyboardShortcuts();
}

// Calls one start-up command and hands its answer to use; a failure is
// logged as failureText followed by the error. A command without parameters
// gets no argument object.
async function load(command, args, failureText, use) {
  try {
    use(args === undefined ? await invoke(command) : await invoke(command, args));
  } catch (error) {
    console.error(failureText, error);
  }
}

export async function init() {
  startDiagnostics(() => ({ alerts: state.alerts.length, rows: tableView.rowCount() }));
  console.log('[DIAG] Diagnostics started');

  // Subscribe before reading any state, so that nothing sent meanwhile is missed.
  await listen('new-alert', (event) => addAlert(event.payload));
  await listen('connection-status', (event) => setConnectionStatus(event.payload));
  await listen('audio-alert', () => playAudioAlert());
  await listen('new-pattern', (event) => addPatternAlert(event.payload));
  await listen('pattern-connection-status', (event) => setPatternConnectionStatus(event.payload));
  await listen('new-news', (event) => addNewsArticle(event.payload));
  await listen('news-connection-status', (event) => setNewsConnectionStatus(event.payload));
  await listen('news-context', (event) => handleNewsContext(event.payload));

  // Each step waits for its command; a failure is logged with the step's
  // own text and the next step runs.
  await load('get_alerts', undefined, 'Failed to get initial alerts:', (held) => {
    state.alerts = Array.isArray(held) ? held : [];
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
  });
  await load('get_connection_status', undefined, 'Failed to get connection status:', setConnectionStatus);
  await load('get_pattern_connection_status', undefined, 'Failed to get pattern connection status:', setPatternConnectionStatus);
  await load('get_news_connection_status', undefined, 'Failed to get news connection status:', setNewsConnectionStatus);
  await load('get_settings', undefined, 'Failed to get settings:', (settings) => {
    if (!settings || typeof settings !== 'object') return;
    holdRecord(settings);
    console.log('Loaded settings:', {
      websocket_url: addressForLog(settings.websocket_url),
      api_url: addressForLog(settings.api_url),
    });
    applyLoadedSettings(settings);
  });
  // An empty argument object: the back end applies its default limits.
  await load('fetch_recent_alerts', {}, 'Failed to fetch historical alerts:', mergeHistoricalAlerts);
  await load('fetch_recent_news', {}, 'Failed to fetch historical news:', mergeHistoricalNews);

  wireControls();

  setupResizeHandles();
  showStartupTip();
}
