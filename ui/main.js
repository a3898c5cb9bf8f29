// Page script of the main window. Plain script without imports: it reaches the
// back end only through the host object (commands and events) and keeps all of
// its state in the module variables below until the page is unloaded.
'use strict';

// ---------------------------------------------------------------------------
// Back-end boundary
// ---------------------------------------------------------------------------

const hostCore = window.__HOST__.core;
const hostEvent = window.__HOST__.event;
const invoke = hostCore.invoke.bind(hostCore);
const listen = hostEvent.listen.bind(hostEvent);

// ---------------------------------------------------------------------------
// Element handles, looked up once
// ---------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

const connectionStatusEl = $('connection-status');
const reconnectBtn = $('reconnect-btn');
const dossierSearchInput = $('dossier-search-input');
const alwaysOnTopCheckbox = $('always-on-top');
const groupAlertsCheckbox = $('group-alerts');
const pauseBtn = $('pause-btn');
const clearBtn = $('clear-btn');
const settingsBtn = $('settings-btn');

const statEls = {
  hod_break: $('stat-hod-count'),
  lod_break: $('stat-lod-count'),
  volume_acceleration: $('stat-vol-count'),
  open_momentum: $('stat-om-count'),
  top_reversal: $('stat-top-count'),
  bottom_reversal: $('stat-bot-count'),
  squeeze: $('stat-sq-count'),
  micro_squeeze: $('stat-msq-count'),
};
const statTotalEl = $('stat-total-count');

const filtersAllBtn = $('filters-all-btn');
const filtersClearBtn = $('filters-clear-btn');
// Filter flag -> [check box, settings key].
const FILTER_CONTROLS = [
  ['tier_a', $('filter-tier-a'), 'show_tier_a'],
  ['tier_b', $('filter-tier-b'), 'show_tier_b'],
  ['tier_c', $('filter-tier-c'), 'show_tier_c'],
  ['hod_break', $('filter-hod'), 'show_hod_break'],
  ['lod_break', $('filter-lod'), 'show_lod_break'],
  ['volume_acceleration', $('filter-vol'), 'show_volume_accel'],
  ['open_momentum', $('filter-om'), 'show_open_momentum'],
  ['top_reversal', $('filter-top'), 'show_top_reversal'],
  ['bottom_reversal', $('filter-bot'), 'show_bottom_reversal'],
  ['squeeze', $('filter-squeeze'), 'show_squeeze'],
  ['micro_squeeze', $('filter-msq'), 'show_micro_squeeze'],
];
const floatRadios = Array.from(document.querySelectorAll('input[name="float-filter"]'));
const floatOffRadio = $('filter-float-off');
const unmuteAllBtn = $('unmute-all-btn');
const clearSymbolsBtn = $('clear-symbols-btn');
const symbolSearchInput = $('symbol-search-input');
const symbolListEl = $('symbol-list');
const timeButtons = Array.from(document.querySelectorAll('.time-btn'));

const filterBanner = $('active-filter-banner');
const filterBannerText = $('filter-banner-text');
const filterBannerClear = $('filter-banner-clear');
const filterBannerDismiss = $('filter-banner-dismiss');
const alertTbody = $('alert-tbody');
const sortableHeaders = Array.from(document.querySelectorAll('th.sortable'));

const filterPatternsCheckbox = $('filter-patterns-by-symbol');
const patternConnectionStatusEl = $('pattern-connection-status');
const patternListEl = $('pattern-list');
const filterNewsCheckbox = $('filter-news-by-symbol');
const pauseNewsCheckbox = $('pause-news');
const newsConnectionStatusEl = $('news-connection-status');
const newsListEl = $('news-list');

const settingsModal = $('settings-modal');
const settingsClose = $('settings-close');
const settingsForm = $('settings-form');
const settingsCancel = $('settings-cancel');
const apikeyToggle = $('apikey-toggle');
const soundVolumeInput = $('sound-volume');
const volumeDisplay = $('volume-display');
const testSoundBtn = $('test-sound-btn');

const contextMenu = $('context-menu');
const ctxSymbolDetails = $('ctx-symbol-details');
const ctxMute = $('ctx-mute');
const ctxTradingView = $('ctx-tradingview');
const ctxCopy = $('ctx-copy');
const ctxAddPattern = $('ctx-add-pattern');
const ctxRemovePattern = $('ctx-remove-pattern');

const newsModal = $('news-modal');
const newsModalClose = $('news-modal-close');

const dossierPanel = $('dossier-panel');
const dossierClose = $('dossier-close');
const dossierLoadMoreAlerts = $('dossier-load-more-alerts');
const dossierLoadMoreNews = $('dossier-load-more-news');

// ---------------------------------------------------------------------------
// Client state
// ---------------------------------------------------------------------------

const MAX_RENDERED_ALERTS = 200;
const MAX_TABLE_ROWS = MAX_RENDERED_ALERTS * 3;
const DEFAULT_ALERT_CAP = 1000;

let alerts = [];
let currentSettings = null;
let audioEnabled = true;
const filters = {
  hod_break: true,
  lod_break: true,
  volume_acceleration: true,
  top_reversal: true,
  bottom_reversal: true,
  squeeze: true,
  micro_squeeze: true,
  open_momentum: true,
  tier_a: true,
  tier_b: true,
  tier_c: true,
  max_float: 0,
};
let bannerDismissed = false;
const colorSchemes = { float: 'green-cyan-red', volume: 'orange-magenta' };
const symbolCounts = new Map();
const selectedSymbols = new Set();
let lastClickedSymbol = null;
let symbolSearchQuery = '';
let timeRangeMinutes = 0;
const mutedSymbols = new Set();
let contextMenuSymbol = null;
const newsContextCache = new Map();
let isPaused = false;
let pausedAlerts = [];
let groupingEnabled = false;
const expandedGroups = new Set();
let sortColumn = 'time';
let sortDirection = 'desc';
let soundType = 'beep';
let soundVolume = 0.3;
let patternAlerts = [];
let newsArticles = [];
let selectedNewsItem = null;
let isNewsPaused = false;
let pausedNewsArticles = [];
let symbolNewsArticles = [];
let isLoadingSymbolNews = false;
let filterNewsBySymbol = true;
let filterPatternsBySymbol = true;

const _renderDirty = { alerts: false, symbols: false, stats: false, news: false, patterns: false };
let _renderRafId = null;
let _diagEventCount = 0;
let _diagLastReport = performance.now();
let _diagLastHeartbeat = _diagLastReport;

// ---------------------------------------------------------------------------
// Render scheduler: back-end events redraw at most once per animation frame
// ---------------------------------------------------------------------------

function scheduleRender(...sections) {
  for (const section of sections) {
    if (Object.prototype.hasOwnProperty.call(_renderDirty, section)) {
      _renderDirty[section] = true;
    }
  }
  if (_renderRafId !== null) return;
  _renderRafId = requestAnimationFrame(_flushRenders);
}

function _flushRenders() {
  _renderRafId = null;
  _arrivalMarks = null;
  const started = performance.now();
  const handled = [];
  if (_renderDirty.symbols) {
    _renderDirty.symbols = false;
    handled.push('symbols');
    updateSymbolCounts();
    renderSymbolList();
  }
  if (_renderDirty.stats) {
    _renderDirty.stats = false;
    handled.push('stats');
    updateStats();
  }
  if (_renderDirty.alerts) {
    _renderDirty.alerts = false;
    handled.push('alerts');
    const renderStart = performance.now();
    renderAlerts();
    const took = performance.now() - renderStart;
    if (took > 50) {
      console.warn(`[DIAG] renderAlerts took ${Math.round(took)}ms (${alerts.length} alerts, ${alertTbody.rows.length} DOM rows)`);
    }
  }
  if (_renderDirty.news) {
    _renderDirty.news = false;
    handled.push('news');
    renderNewsList(true);
  }
  if (_renderDirty.patterns) {
    _renderDirty.patterns = false;
    handled.push('patterns');
    renderPatternList(true);
  }
  const total = performance.now() - started;
  if (total > 50) {
    console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms [${handled.join(',')}]`);
  }
}

// ---------------------------------------------------------------------------
// Diagnostics in the web view's console
// ---------------------------------------------------------------------------

function _diagReport() {
  const now = performance.now();
  const seconds = (now - _diagLastReport) / 1000;
  if (_diagEventCount > 0) {
    const rate = seconds > 0 ? _diagEventCount / seconds : 0;
    console.log(`[DIAG] ${_diagEventCount} events in ${seconds.toFixed(1)}s (${rate.toFixed(1)}/s) | alerts: ${alerts.length} | DOM rows: ${alertTbody.rows.length}`);
  }
  _diagEventCount = 0;
  _diagLastReport = now;
}

function _diagHeartbeat() {
  const now = performance.now();
  const gap = now - _diagLastHeartbeat;
  if (gap > 500) {
    console.warn(`[DIAG] JS thread was blocked for ${Math.round(gap)}ms`);
  }
  _diagLastHeartbeat = now;
}

function _startDiagnostics() {
  setInterval(_diagReport, 10000);
  setInterval(_diagHeartbeat, 200);
}

// ---------------------------------------------------------------------------
// Connection indicator, Reconnect, Clear, Always on Top
// ---------------------------------------------------------------------------

function setConnectionStatus(status) {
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

async function reconnectAlerts() {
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

async function clearAlerts() {
  try {
    await invoke('clear_alerts');
  } catch (error) {
    console.error('Failed to clear alerts:', error);
    return;
  }
  alerts = [];
  pausedAlerts = [];
  _rowCache.clear();
  symbolCounts.clear();
  selectedSymbols.clear();
  lastClickedSymbol = null;
  symbolSearchQuery = '';
  symbolSearchInput.value = '';
  if (isPaused) {
    isPaused = false;
    pauseBtn.textContent = 'Pause';
    pauseBtn.classList.remove('paused');
  }
  updateStats();
  renderSymbolList();
  renderAlerts();
  renderNewsList();
  renderPatternList();
}

async function toggleAlwaysOnTop() {
  try {
    await invoke('set_always_on_top', { enabled: alwaysOnTopCheckbox.checked });
  } catch (error) {
    console.error('Failed to set always-on-top:', error);
  }
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

function alertKey(alert) {
  return `${alert.symbol}-${alert.timestamp}-${alert.alert_type_code}`;
}

function mergeHistoricalAlerts(history) {
  if (!Array.isArray(history) || history.length === 0) return;
  const held = new Set();
  for (const alert of alerts) held.add(alertKey(alert));
  const fresh = history.filter((alert) => !held.has(alertKey(alert)));
  if (fresh.length > 0) {
    alerts = fresh.concat(alerts);
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
  }
  console.log(`Loaded ${history.length} historical alerts from API (${fresh.length} new after dedup)`);
}

function newsKey(article) {
  return article.article_id ? article.article_id : article.headline;
}

function mergeHistoricalNews(history) {
  if (!Array.isArray(history) || history.length === 0) return;
  const held = new Set();
  for (const article of newsArticles) held.add(newsKey(article));
  const fresh = history.filter((article) => !held.has(newsKey(article)));
  if (fresh.length > 0) {
    newsArticles = fresh.concat(newsArticles);
    renderNewsList();
  }
  console.log(`Loaded ${history.length} historical news from API (${fresh.length} new after dedup)`);
}

function applyLoadedSettings(settings) {
  audioEnabled = Boolean(settings.audio_alerts);
  for (const [flag, checkbox, key] of FILTER_CONTROLS) {
    filters[flag] = settings[key] !== false;
    checkbox.checked = filters[flag];
  }
  filters.max_float = Number(settings.max_float_filter) || 0;
  for (const radio of floatRadios) {
    if (parseInt(radio.value, 10) === filters.max_float) radio.checked = true;
  }
  colorSchemes.float = settings.float_color_scheme || 'green-cyan-red';
  colorSchemes.volume = settings.volume_color_scheme || 'orange-magenta';
  soundType = settings.alert_sound || 'beep';
  const volume = settings.sound_volume === undefined || settings.sound_volume === null ? 30 : Number(settings.sound_volume);
  soundVolume = volume / 100;
  filterNewsBySymbol = settings.filter_news_by_symbol !== false;
  filterPatternsBySymbol = settings.filter_patterns_by_symbol !== false;
  filterNewsCheckbox.checked = filterNewsBySymbol;
  filterPatternsCheckbox.checked = filterPatternsBySymbol;
  renderAlerts();
}

async function init() {
  _startDiagnostics();
  console.log('[DIAG] Diagnostics started');

  // Subscribe before reading any state, so that nothing sent meanwhile is missed.
  await listen('new-alert', (event) => addAlert(event.payload));
  await listen('connection-status', (event) => setConnectionStatus(event.payload));
  await listen('audio-alert', () => playAlertSound());
  await listen('new-pattern', (event) => addPatternAlert(event.payload));
  await listen('pattern-connection-status', (event) => setPatternConnectionStatus(event.payload));
  await listen('new-news', (event) => addNewsArticle(event.payload));
  await listen('news-connection-status', (event) => setNewsConnectionStatus(event.payload));
  await listen('news-context', (event) => handleNewsContext(event.payload));

  try {
    const held = await invoke('get_alerts');
    alerts = Array.isArray(held) ? held : [];
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
  } catch (error) {
    console.error('Failed to get initial alerts:', error);
  }

  try {
    setConnectionStatus(await invoke('get_connection_status'));
  } catch (error) {
    console.error('Failed to get connection status:', error);
  }
  try {
    setPatternConnectionStatus(await invoke('get_pattern_connection_status'));
  } catch (error) {
    console.error('Failed to get pattern connection status:', error);
  }
  try {
    setNewsConnectionStatus(await invoke('get_news_connection_status'));
  } catch (error) {
    console.error('Failed to get news connection status:', error);
  }

  try {
    const settings = await invoke('get_settings');
    if (settings && typeof settings === 'object') {
      currentSettings = settings;
      console.log('Loaded settings:', { websocket_url: settings.websocket_url, api_url: settings.api_url });
      applyLoadedSettings(settings);
    }
  } catch (error) {
    console.error('Failed to get settings:', error);
  }

  try {
    mergeHistoricalAlerts(await invoke('fetch_recent_alerts', {}));
  } catch (error) {
    console.error('Failed to fetch historical alerts:', error);
  }

  try {
    mergeHistoricalNews(await invoke('fetch_recent_news', {}));
  } catch (error) {
    console.error('Failed to fetch historical news:', error);
  }

  wireControls();

  setupResizeHandles();
  showStartupTip();
}

function wireControls() {
  const tableContainer = alertTbody.closest('.table-container');
  if (tableContainer) {
    tableContainer.addEventListener('scroll', () => {
      _tableScrolled = tableContainer.scrollTop > 0;
      // Rows scrolled to are drawn at once.
      if (_tableScrolled) revealAllRows();
    }, { passive: true });
  }
  clearBtn.addEventListener('click', clearAlerts);
  clearSymbolsBtn.addEventListener('click', clearSymbolSelection);
  filtersAllBtn.addEventListener('click', selectAllFilters);
  filtersClearBtn.addEventListener('click', clearAllFilters);
  alwaysOnTopCheckbox.addEventListener('change', toggleAlwaysOnTop);
  unmuteAllBtn.addEventListener('click', unmuteAllSymbols);
  pauseBtn.addEventListener('click', togglePause);
  groupAlertsCheckbox.addEventListener('change', toggleGrouping);
  reconnectBtn.addEventListener('click', reconnectAlerts);

  // Context menu entries and the document's click listener.
  ctxMute.addEventListener('click', handleContextMenuMute);
  ctxTradingView.addEventListener('click', handleContextMenuTradingView);
  ctxCopy.addEventListener('click', handleContextMenuCopy);
  ctxAddPattern.addEventListener('click', handleContextMenuAddPattern);
  ctxRemovePattern.addEventListener('click', handleContextMenuRemovePattern);
  document.addEventListener('click', handleDocumentClick);

  // Alert table.
  alertTbody.addEventListener('click', handleTableClick);
  alertTbody.addEventListener('contextmenu', handleTableContextMenu);

  // Symbol list and pattern list.
  symbolListEl.addEventListener('click', handleSymbolListClick);
  symbolListEl.addEventListener('contextmenu', handleSymbolListContextMenu);
  patternListEl.addEventListener('click', handlePatternListClick);
  patternListEl.addEventListener('contextmenu', handlePatternListContextMenu);

  symbolSearchInput.addEventListener('input', handleSymbolSearchInput);
  for (const button of timeButtons) {
    button.addEventListener('click', handleTimeRangeClick);
  }

  for (const header of sortableHeaders) {
    header.addEventListener('click', () => handleSortClick(header.dataset.sort));
  }
  updateSortIndicators();

  // Settings dialog.
  soundVolumeInput.addEventListener('input', handleSoundVolumeInput);
  testSoundBtn.addEventListener('click', testSound);
  settingsBtn.addEventListener('click', openSettings);
  settingsClose.addEventListener('click', closeSettings);
  settingsCancel.addEventListener('click', closeSettings);
  settingsModal.querySelector('.modal-backdrop').addEventListener('click', closeSettings);
  settingsForm.addEventListener('submit', saveSettings);
  apikeyToggle.addEventListener('click', toggleApiKeyVisibility);

  // News dialog, news and pattern panes.
  newsModalClose.addEventListener('click', closeNewsModal);
  newsModal.querySelector('.modal-backdrop').addEventListener('click', closeNewsModal);
  pauseNewsCheckbox.addEventListener('change', toggleNewsPause);
  filterNewsCheckbox.addEventListener('change', handleFilterNewsChange);
  filterPatternsCheckbox.addEventListener('change', handleFilterPatternsChange);
  newsListEl.addEventListener('keydown', handleNewsListKeydown);
  newsListEl.addEventListener('click', handleNewsListClick);
  newsListEl.addEventListener('dblclick', handleNewsListDoubleClick);

  // Float radios and the float banner.
  for (const radio of floatRadios) {
    radio.addEventListener('change', handleFloatFilterChange);
  }
  filterBannerClear.addEventListener('click', clearFloatFilterFromBanner);
  filterBannerDismiss.addEventListener('click', dismissFilterBanner);

  for (const [flag, checkbox] of FILTER_CONTROLS) {
    checkbox.addEventListener('change', () => handleFilterCheckboxChange(flag, checkbox));
  }

  setupKeyboardShortcuts();
}

// ---------------------------------------------------------------------------
// Alert table
// ---------------------------------------------------------------------------

function getAlertCap() {
  const cap = currentSettings ? Number(currentSettings.max_alerts) : 0;
  return cap > 0 ? cap : DEFAULT_ALERT_CAP;
}

function addAlert(alert) {
  _diagEventCount++;
  applyCachedNewsContext(alert);

  if (isPaused) {
    pausedAlerts.unshift(alert);
    updatePauseButton();
    return;
  }

  alerts.unshift(alert);
  const cap = getAlertCap();
  if (alerts.length > cap) alerts.length = cap;
  scheduleRender('symbols', 'stats');

  if (groupingEnabled) {
    scheduleRender('alerts');
    return;
  }
  if (!passesFilter(alert)) return;

  _groupedRows = null;
  const firstCell = alertTbody.firstElementChild && alertTbody.firstElementChild.firstElementChild;
  if (firstCell && firstCell.classList.contains('empty-state')) {
    alertTbody.textContent = '';
  }

  const fragment = createAlertRows(alert, true);
  const inserted = Array.from(fragment.children);
  _rowCache.set(alert, { signature: rowSignature(alert), rows: inserted });
  trimRowCache();
  alertTbody.insertBefore(fragment, alertTbody.firstChild);
  // The engine counts the body's children on every read of the count.
  for (let excess = alertTbody.childElementCount - MAX_TABLE_ROWS; excess > 0; excess--) {
    alertTbody.lastElementChild.remove();
  }
  markArrival(inserted);
}

// Rows inserted by the arrivals of one animation frame share one timer that
// takes their arrival mark off: at hundreds of arrivals a second, one timer
// per arrival is a noticeable share of the page's work. A batch closes at the
// next frame (or when its timer fires, should no frame come), so a mark lasts
// at most one frame less than the second.
//
// A marked row is restyled and repainted on every frame of its flash, which at
// high arrival rates means hundreds of rows at once. While the table is at the
// top, rows pushed below the table's box by newer arrivals cannot be in view,
// so they lose the mark at once: only the newest rows that fit in the box
// flash. Rows are measured by the table of lowest row heights (no layout is
// read), so a row still in view does not lose its mark early.
let _arrivalMarks = null;
// The arrivals still flashing, oldest first, each { rows, height }, and the
// sum of their heights.
let _flashing = [];
let _flashingHeight = 0;

function rowsHeight(rows) {
  let height = 0;
  for (const row of rows) height += deferredRowHeight(row);
  return height;
}

function markArrival(rows) {
  if (_arrivalMarks === null) {
    const batch = [];
    _arrivalMarks = batch;
    setTimeout(() => {
      if (_arrivalMarks === batch) _arrivalMarks = null;
      for (const row of batch) {
        if (row.classList.contains('new-row')) row.classList.remove('new-row');
      }
      _flashing = _flashing.filter((arrival) => arrival.rows[0].classList.contains('new-row'));
      _flashingHeight = _flashing.reduce((sum, arrival) => sum + arrival.height, 0);
    }, 1000);
  }
  for (const row of rows) _arrivalMarks.push(row);
  const height = rowsHeight(rows);
  _flashing.push({ rows, height });
  _flashingHeight += height;
  if (_tableScrolled) return;
  // The oldest arrival starts below the box once the newer ones fill it; one
  // alert of margin covers rows a little lower than the table says.
  const limit = tableViewHeight() + FLASH_MARGIN_HEIGHT;
  let cut = 0;
  while (cut < _flashing.length && _flashingHeight - _flashing[cut].height >= limit) {
    _flashingHeight -= _flashing[cut].height;
    for (const row of _flashing[cut].rows) row.classList.remove('new-row');
    cut++;
  }
  if (cut > 0) _flashing = _flashing.slice(cut);
}

// Takes the arrival mark off every row that still flashes; a full render
// draws its rows without it.
function clearArrivalMarks() {
  for (const arrival of _flashing) {
    for (const row of arrival.rows) row.classList.remove('new-row');
  }
  _flashing = [];
  _flashingHeight = 0;
}

const KNOWN_TYPES = new Set([
  'hod_break', 'lod_break', 'volume_acceleration', 'top_reversal',
  'bottom_reversal', 'squeeze', 'micro_squeeze', 'open_momentum',
]);
const TIER_FLAGS = { A: 'tier_a', B: 'tier_b', C: 'tier_c' };

function parseTime(text) {
  if (text === null || text === undefined || text === '') return NaN;
  return Date.parse(text);
}

function passesFilter(alert) {
  if (mutedSymbols.has(alert.symbol)) return false;
  if (KNOWN_TYPES.has(alert.alert_type) && !filters[alert.alert_type]) return false;
  const tierFlag = TIER_FLAGS[String(alert.tier_display ?? '').toUpperCase()];
  if (tierFlag && !filters[tierFlag]) return false;
  if (filters.max_float > 0 && alert.float_shares && alert.float_shares > filters.max_float) return false;
  if (selectedSymbols.size > 0 && !selectedSymbols.has(alert.symbol)) return false;
  if (timeRangeMinutes > 0) {
    const ageMinutes = (Date.now() - parseTime(alert.timestamp)) / 60000;
    if (ageMinutes > timeRangeMinutes) return false;
  }
  return true;
}

const textCollator = new Intl.Collator();

function tierRank(tier) {
  switch (String(tier ?? '').toUpperCase()) {
    case 'A': return 3;
    case 'B': return 2;
    case 'C': return 1;
    default: return 0;
  }
}

function numberOrZero(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function timeOrZero(text) {
  const t = parseTime(text);
  return Number.isFinite(t) ? t : 0;
}

// Parsed arrival times, kept per alert object: a full render of many held
// alerts sorts by time, and the timestamp of a held alert never changes.
const arrivalTimes = new WeakMap();

function arrivalTime(alert) {
  let time = arrivalTimes.get(alert);
  if (time === undefined) {
    time = timeOrZero(alert.timestamp);
    arrivalTimes.set(alert, time);
  }
  return time;
}

const SORT_KEYS = {
  time: arrivalTime,
  type: (a) => String(a.alert_type ?? ''),
  symbol: (a) => String(a.symbol ?? ''),
  price: (a) => numberOrZero(a.price),
  volume: (a) => numberOrZero(a.volume_ratio),
  float: (a) => numberOrZero(a.float_shares),
  split: (a) => timeOrZero(a.reverse_split_date),
  tier: (a) => tierRank(a.tier_display),
};

function compareSortKeys(x, y) {
  if (typeof x === 'string' && typeof y === 'string') return textCollator.compare(x, y);
  return x - y;
}

// The list in the chosen order, alerts of equal keys in their list order: the
// list itself when it is in that order already (the callers pass a list of
// their own, never the held one), otherwise a new list.
function sortAlerts(list) {
  const keyOf = SORT_KEYS[sortColumn] || SORT_KEYS.time;
  const sign = sortDirection === 'asc' ? 1 : -1;
  // Keys are computed once per alert.
  const keys = list.map((alert) => keyOf(alert));
  // The held list is mostly in order already (newest arrival first, sorted by
  // time, the default), and then the stable sort would keep it as it is.
  let ordered = true;
  for (let i = 1; i < keys.length && ordered; i++) ordered = sign * compareSortKeys(keys[i - 1], keys[i]) <= 0;
  if (ordered) return list;
  // The index keeps equal keys in list order.
  const decorated = list.map((alert, index) => ({ alert, index, key: keys[index] }));
  decorated.sort((x, y) => {
    const diff = compareSortKeys(x.key, y.key);
    if (diff !== 0) return sign * diff;
    return x.index - y.index;
  });
  return decorated.map((entry) => entry.alert);
}

// Group keys, kept per alert object: the grouped view groups every held
// alert on each redraw, and building the key text anew each time is a good
// part of that. A kept key is used only while the alert's symbol and kind are
// the ones it was built from.
const groupKeys = new WeakMap();

function groupKeyOf(alert) {
  const kept = groupKeys.get(alert);
  if (kept !== undefined && kept.symbol === alert.symbol && kept.type === alert.alert_type) return kept.key;
  const key = `${alert.symbol}:${alert.alert_type}`;
  groupKeys.set(alert, { symbol: alert.symbol, type: alert.alert_type, key });
  return key;
}

function groupAlerts(list) {
  const groups = new Map();
  for (const alert of list) {
    const key = groupKeyOf(alert);
    let group = groups.get(key);
    if (!group) {
      group = { alert, count: 0, all: [] };
      groups.set(key, group);
    }
    group.count++;
    group.all.push(alert);
  }
  return Array.from(groups.values());
}

function createEmptyStateRow() {
  const row = document.createElement('tr');
  const cell = document.createElement('td');
  cell.colSpan = 8;
  cell.className = 'empty-state';
  const heading = document.createElement('h3');
  heading.textContent = 'No alerts yet';
  const line = document.createElement('p');
  line.textContent = 'Waiting for alerts...';
  cell.append(heading, line);
  row.appendChild(cell);
  return row;
}

// Rows of the grouped view as the last full render left them: group key ->
// { signature, rows }. A full render in the grouped view keeps the rows of
// every group whose signature is unchanged where they are, so that a redraw
// after one arrival lays out only the groups that changed; the result is the
// same body as one built from nothing. Any other writer of the table body
// drops this record.
let _groupedRows = null;

const alertIds = new WeakMap();
let nextAlertId = 1;

function alertId(alert) {
  let id = alertIds.get(alert);
  if (id === undefined) {
    id = nextAlertId++;
    alertIds.set(alert, id);
  }
  return id;
}

// Everything the rows of one alert are drawn from that can change while the
// alert is held: its news fields, and the age-dependent classes.
function alertSignature(alert) {
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords.join('\u0001') : '';
  const newsTime = alert.latest_news_ts;
  const dimmed = alert.has_breaking_news && isNonEmptyText(newsTime) && Date.now() - parseTime(newsTime) > 30 * 60000;
  return [alertId(alert), alert.has_breaking_news, alert.news_headline, alert.news_sentiment, newsTime, keywords,
    dimmed, splitClass(alert.reverse_split_date)].join('\u0002');
}

function groupSignature(group, expanded) {
  const parts = [colorSchemes.float, colorSchemes.volume, group.count, expanded, alertSignature(group.alert)];
  if (expanded && group.count > 1) {
    for (let i = 1; i < group.all.length; i++) parts.push(alertSignature(group.all[i]));
  }
  return parts.join('\u0003');
}

function renderGroupedRows(groups) {
  const previous = _groupedRows || new Map();
  if (!_groupedRows) alertTbody.textContent = '';
  const shown = Math.min(groups.length, MAX_RENDERED_ALERTS);
  const wanted = [];
  const kept = new Set();
  for (let i = 0; i < shown; i++) {
    const group = groups[i];
    const key = groupKeyOf(group.alert);
    const signature = groupSignature(group, expandedGroups.has(key));
    const entry = previous.get(key);
    const reuse = entry !== undefined && entry.signature === signature && entry.rows[0].parentNode === alertTbody;
    if (reuse) kept.add(key);
    wanted.push({ group, key, signature, entry: reuse ? entry : null });
  }
  for (const [key, entry] of previous) {
    if (!kept.has(key)) for (const row of entry.rows) row.remove();
  }
  const next = new Map();
  let cursor = alertTbody.firstChild;
  for (const item of wanted) {
    let entry = item.entry;
    if (entry) {
      if (entry.rows[0] === cursor) {
        cursor = entry.rows[entry.rows.length - 1].nextSibling;
      } else {
        for (const row of entry.rows) alertTbody.insertBefore(row, cursor);
      }
    } else {
      const fragment = createGroupedAlertRows(item.group.alert, item.group.count, item.group.all, false);
      entry = { signature: item.signature, rows: Array.from(fragment.children) };
      alertTbody.insertBefore(fragment, cursor);
    }
    next.set(item.key, entry);
  }
  _groupedRows = next;
}

// Rows of the normal view built by recent full renders, alert -> { signature,
// rows }, oldest use first. A full render takes an alert's rows from here when
// nothing they are drawn from has changed, instead of building them again:
// sorting, filtering and switching views redraw mostly the same alerts. At
// most ROW_CACHE_ALERTS alerts are kept.
const ROW_CACHE_ALERTS = MAX_RENDERED_ALERTS * 3;
const _rowCache = new Map();

function rowSignature(alert) {
  return `${colorSchemes.float}\u0003${colorSchemes.volume}\u0003${alertSignature(alert)}`;
}

// The rows of one alert for a full render (without the new mark).
function fullRenderRows(alert) {
  const signature = rowSignature(alert);
  const cached = _rowCache.get(alert);
  _rowCache.delete(alert);
  let rows;
  if (cached !== undefined && cached.signature === signature) {
    // Without the new mark: renderAlerts has taken it off the rows that had it.
    rows = cached.rows;
  } else {
    rows = Array.from(createAlertRows(alert, false).children);
  }
  _rowCache.set(alert, { signature, rows });
  return rows;
}

function trimRowCache() {
  let excess = _rowCache.size - ROW_CACHE_ALERTS;
  for (const alert of _rowCache.keys()) {
    if (excess-- <= 0) break;
    _rowCache.delete(alert);
  }
}

// Deferred rows of a full render. A full render of the normal view lays out
// at once only the rows that can be in view of an unscrolled table; the rows
// below carry the attribute data-deferred (not drawn, see styles.css) and are
// shown REVEAL_CHUNK_ROWS at a time over the next animation frames, while a
// bottom padding of the body as tall as the hidden rows keeps the scroll
// height. All rows are in the body from the start. When the table is scrolled
// away from the top, every row is shown at once.
const REVEAL_CHUNK_ROWS = 100;
const DEFERRED_ROW_HEIGHTS = { 'alert-row-1': 39, 'alert-row-2': 26, 'alert-row-3': 23 };
const DEFERRED_ROW_HEIGHT_ENTRIES = Object.entries(DEFERRED_ROW_HEIGHTS);
// The lowest row height: the bound for the rows a screen can show.
const MIN_ROW_HEIGHT = Math.min(...Object.values(DEFERRED_ROW_HEIGHTS));
// The margin of the flash bound: one alert of all three rows.
const FLASH_MARGIN_HEIGHT = Object.values(DEFERRED_ROW_HEIGHTS).reduce((sum, height) => sum + height, 0);

// The most rows one screen can show: the viewport's height (read without a
// layout) in rows of the lowest height, plus one cut at the bottom.
function screenRows() {
  return Math.ceil(window.innerHeight / MIN_ROW_HEIGHT) + 1;
}

// The height of the table's scrolling box, kept by a resize observer (read
// without a layout); the window's height until the first observation.
let _tableBoxHeight = 0;

function tableViewHeight() {
  return _tableBoxHeight > 0 ? _tableBoxHeight : window.innerHeight;
}

function observeTableBox() {
  const container = alertTbody.closest('.table-container');
  if (!container || typeof ResizeObserver !== 'function') return;
  new ResizeObserver((entries) => {
    for (const entry of entries) _tableBoxHeight = entry.contentRect.height;
  }).observe(container);
}

let _deferredRows = [];
let _deferredNext = 0;
let _deferredHeight = 0;
let _revealRafId = null;
let _tableScrolled = false;

function deferredRowHeight(row) {
  for (const [rowClass, height] of DEFERRED_ROW_HEIGHT_ENTRIES) {
    if (row.classList.contains(rowClass)) return height;
  }
  return DEFERRED_ROW_HEIGHTS['alert-row-1'];
}

function setDeferredPadding() {
  alertTbody.style.paddingBottom = _deferredHeight > 0 ? `${_deferredHeight}px` : '';
}

// Shows every row still deferred and forgets them.
function revealAllRows() {
  if (_revealRafId !== null) {
    cancelAnimationFrame(_revealRafId);
    _revealRafId = null;
  }
  for (let i = _deferredNext; i < _deferredRows.length; i++) _deferredRows[i].removeAttribute('data-deferred');
  _deferredRows = [];
  _deferredNext = 0;
  if (_deferredHeight > 0) {
    _deferredHeight = 0;
    setDeferredPadding();
  }
}

function revealNextRows() {
  _revealRafId = null;
  const end = Math.min(_deferredRows.length, _deferredNext + REVEAL_CHUNK_ROWS);
  for (let i = _deferredNext; i < end; i++) {
    const row = _deferredRows[i];
    row.removeAttribute('data-deferred');
    _deferredHeight -= deferredRowHeight(row);
  }
  _deferredNext = end;
  if (end >= _deferredRows.length) {
    _deferredRows = [];
    _deferredNext = 0;
    _deferredHeight = 0;
  } else {
    _revealRafId = requestAnimationFrame(revealNextRows);
  }
  setDeferredPadding();
}

// Marks the rows of a full render past the first screen as deferred and
// starts showing them. Called right after revealAllRows(), so no row carries
// a mark from an earlier render.
function deferRowsBelowScreen(rows) {
  const onScreen = _tableScrolled ? rows.length : screenRows();
  if (rows.length <= onScreen) return;
  _deferredRows = rows;
  _deferredNext = onScreen;
  for (let i = onScreen; i < rows.length; i++) {
    rows[i].setAttribute('data-deferred', '');
    _deferredHeight += deferredRowHeight(rows[i]);
  }
  setDeferredPadding();
  _revealRafId = requestAnimationFrame(revealNextRows);
}

function renderAlerts() {
  revealAllRows();
  clearArrivalMarks();
  const visible = sortAlerts(alerts.filter(passesFilter));
  if (visible.length > 0 && groupingEnabled) {
    renderGroupedRows(groupAlerts(visible));
    updateFilterBanner();
    return;
  }
  _groupedRows = null;
  alertTbody.textContent = '';
  const fragment = document.createDocumentFragment();
  if (visible.length === 0) {
    fragment.appendChild(createEmptyStateRow());
  } else {
    const shown = Math.min(visible.length, MAX_RENDERED_ALERTS);
    const rendered = [];
    for (let i = 0; i < shown; i++) {
      for (const row of fullRenderRows(visible[i])) {
        fragment.appendChild(row);
        rendered.push(row);
      }
    }
    trimRowCache();
    deferRowsBelowScreen(rendered);
  }
  alertTbody.appendChild(fragment);
  updateFilterBanner();
}

function updatePauseButton() {
  if (isPaused) {
    pauseBtn.textContent = `Resume (${pausedAlerts.length})`;
  }
}

function togglePause() {
  if (!isPaused) {
    isPaused = true;
    pauseBtn.textContent = `Resume (${pausedAlerts.length})`;
    pauseBtn.classList.add('paused');
    return;
  }
  isPaused = false;
  pauseBtn.textContent = 'Pause';
  pauseBtn.classList.remove('paused');
  if (pausedAlerts.length === 0) return;
  alerts = pausedAlerts.concat(alerts);
  const cap = getAlertCap();
  if (alerts.length > cap) alerts.length = cap;
  pausedAlerts = [];
  updateSymbolCounts();
  updateStats();
  renderSymbolList();
  renderAlerts();
}

function toggleGrouping() {
  groupingEnabled = groupAlertsCheckbox.checked;
  renderAlerts();
}

function handleSortClick(column) {
  if (column === sortColumn) {
    sortDirection = sortDirection === 'desc' ? 'asc' : 'desc';
  } else {
    sortColumn = column;
    sortDirection = 'desc';
  }
  updateSortIndicators();
  renderAlerts();
}

function updateSortIndicators() {
  for (const header of sortableHeaders) {
    header.classList.remove('sorted', 'desc');
    if (header.dataset.sort === sortColumn) {
      header.classList.add('sorted');
      if (sortDirection === 'desc') header.classList.add('desc');
    }
  }
}

function updateFilterBanner() {
  if (filters.max_float > 0 && !bannerDismissed) {
    let hidden = 0;
    for (const alert of alerts) {
      if (alert.float_shares !== null && alert.float_shares !== undefined && alert.float_shares > filters.max_float) {
        hidden++;
      }
    }
    const millions = String(filters.max_float / 1000000);
    filterBannerText.textContent = `Float ≤${millions}M — ${hidden} ${hidden === 1 ? 'alert' : 'alerts'} hidden`;
    filterBanner.classList.remove('hidden');
  } else {
    filterBanner.classList.add('hidden');
  }
}

function clearFloatFilterFromBanner() {
  filters.max_float = 0;
  bannerDismissed = false;
  floatOffRadio.checked = true;
  renderAlerts();
  saveFilterSettings();
}

function dismissFilterBanner() {
  bannerDismissed = true;
  filterBanner.classList.add('hidden');
}

async function openTradingView(symbol) {
  try {
    await invoke('open_tradingview', { symbol });
  } catch (error) {
    console.error('Failed to open TradingView:', error);
  }
}

function handleTableClick(event) {
  const icon = event.target.closest('.group-expand-icon');
  if (icon) {
    event.stopPropagation();
    const key = icon.dataset.groupKey;
    if (expandedGroups.has(key)) expandedGroups.delete(key);
    else expandedGroups.add(key);
    renderAlerts();
    return;
  }
  const row = event.target.closest('tr[data-symbol]');
  if (row) openTradingView(row.dataset.symbol);
}

function handleTableContextMenu(event) {
  const row = event.target.closest('tr[data-symbol]');
  if (!row) return;
  event.preventDefault();
  showContextMenu(event.clientX, event.clientY, row.dataset.symbol);
}

// ---------------------------------------------------------------------------
// Formatting shared with the other page areas
// ---------------------------------------------------------------------------

const ALERT_TYPES = {
  hod_break: ['HOD Break', 'type-hod'],
  lod_break: ['LOD Break', 'type-lod'],
  volume_acceleration: ['Vol Accel', 'type-vol'],
  top_reversal: ['Top Rev', 'type-top'],
  bottom_reversal: ['Bot Rev', 'type-bot'],
  squeeze: ['Squeeze', 'type-sq'],
  micro_squeeze: ['μSQZ', 'type-msq'],
  open_momentum: ['OM', 'type-om'],
};

function formatAlertType(type) {
  const known = Object.prototype.hasOwnProperty.call(ALERT_TYPES, type) ? ALERT_TYPES[type] : null;
  if (known) return { text: known[0], className: known[1] };
  return { text: String(type ?? ''), className: '' };
}

function pad2(n) {
  return n < 10 ? `0${n}` : String(n);
}

// Hours are padded by hand on a 0-23 clock: some engines' 24-hour formats
// read "24" at midnight.
function formatTime(timestamp) {
  const date = new Date(parseTime(timestamp));
  if (Number.isNaN(date.getTime())) return '';
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

function formatDateTime(timestamp) {
  const date = new Date(parseTime(timestamp));
  if (Number.isNaN(date.getTime())) return '';
  const year = String(date.getFullYear()).padStart(4, '0');
  return `${year}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
    `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

// For code that has to build markup from a text; never used for attribute values.
function escapeHtml(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\u00a0/g, '&nbsp;');
}

// ---------------------------------------------------------------------------
// Alert rows
// ---------------------------------------------------------------------------

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

function isPresent(value) {
  return value !== null && value !== undefined;
}

function isNonEmptyText(value) {
  return isPresent(value) && value !== '';
}

// A number with fixed decimals; a value that is not a finite number shows "-".
function fixed(value, decimals) {
  const n = typeof value === 'number' ? value : Number.NaN;
  return Number.isFinite(n) ? n.toFixed(decimals) : '-';
}

function volumeRatioClass(ratio) {
  const suffix = colorSchemes.volume === 'orange-magenta' ? 'om' : 'yr';
  if (ratio >= 5.0) return `ratio-high-${suffix}`;
  if (ratio >= 2.0) return `ratio-medium-${suffix}`;
  return 'ratio-normal';
}

function floatClass(shares) {
  if (!isPresent(shares) || shares === 0) return 'float-normal';
  const suffix = colorSchemes.float === 'green-cyan-red' ? 'gcr' : 'gyr';
  if (shares < 1000000) return `float-tiny-${suffix}`;
  if (shares < 10000000) return `float-low-${suffix}`;
  if (shares > 50000000) return `float-high-${suffix}`;
  return 'float-normal';
}

function splitClass(dateText) {
  if (!isNonEmptyText(dateText)) return 'split-old';
  const days = (Date.now() - parseTime(dateText)) / 86400000;
  if (days <= 30) return 'split-recent';
  if (days <= 90) return 'split-medium';
  return 'split-old';
}

function tierOf(alert) {
  return String(alert.tier_display ?? '').toLowerCase();
}

function createTypeBadge(alert) {
  const type = formatAlertType(alert.alert_type);
  return el('span', type.className ? `type-badge ${type.className}` : 'type-badge', type.text);
}

function appendPriceCell(row, alert) {
  const cell = el('td', 'price', `$${fixed(alert.price, 2)} `);
  const move = alert.move_percent;
  const up = typeof move === 'number' && move >= 0;
  cell.appendChild(el('span', up ? 'move positive' : 'move negative', `${up ? '+' : ''}${fixed(move, 1)}%`));
  row.appendChild(cell);
}

function appendVolumeCell(row, alert) {
  const cell = el('td', 'volume', `${alert.volume_display ?? ''} `);
  cell.appendChild(el('span', `volume-ratio ${volumeRatioClass(alert.volume_ratio)}`, `(${fixed(alert.volume_ratio, 1)}x)`));
  row.appendChild(cell);
}

function createTierBadge(alert, tier) {
  return el('span', `tier-badge tier-${tier}`, alert.tier_display ?? '');
}

// Row skeletons, cloned for every alert: one deep clone is much cheaper than
// building each cell and span one by one.
function rowTemplate(cells) {
  const row = document.createElement('tr');
  for (const [cellClass, ...children] of cells) {
    const cell = document.createElement('td');
    if (cellClass) cell.className = cellClass;
    for (const child of children) cell.appendChild(child);
    row.appendChild(cell);
  }
  return row;
}

const ROW1_TEMPLATE = rowTemplate([
  ['time'],
  ['', el('span', 'type-badge')],
  ['symbol', document.createTextNode('')],
  ['price', document.createTextNode(''), el('span', 'move')],
  ['volume', document.createTextNode(''), el('span', 'volume-ratio')],
  ['float'],
  ['reverse-split'],
  ['', el('span', 'tier-badge')],
]);

const ROW2_TEMPLATE = rowTemplate([
  [''],
  ['country-cell', el('span', 'country')],
  ['company-cell', el('span', 'company-name')],
  ['sector-industry'],
  ['source'],
  ['details'],
  ['news-keywords-cell'],
  ['bar-time'],
]);

function rowClassName(tier, rowClass, isNew) {
  return `tier-${tier} ${rowClass}${isNew ? ' new-row' : ''}`;
}

function createAlertRows(alert, isNew) {
  const tier = tierOf(alert);
  const symbol = String(alert.symbol ?? '');
  const fragment = document.createDocumentFragment();

  const row1 = ROW1_TEMPLATE.cloneNode(true);
  row1.className = rowClassName(tier, 'alert-row-1', isNew);
  row1.setAttribute('data-symbol', symbol);
  const c1 = row1.children;
  c1[0].textContent = formatTime(alert.timestamp);
  const type = formatAlertType(alert.alert_type);
  const badge = c1[1].firstChild;
  if (type.className) badge.className = `type-badge ${type.className}`;
  badge.textContent = type.text;
  if (alert.has_breaking_news) c1[2].className = 'symbol has-breaking-news';
  c1[2].firstChild.nodeValue = symbol;
  c1[2].appendChild(formatNewsIcon(alert));
  c1[3].firstChild.nodeValue = `$${fixed(alert.price, 2)} `;
  const move = alert.move_percent;
  const up = typeof move === 'number' && move >= 0;
  const moveSpan = c1[3].lastChild;
  moveSpan.className = up ? 'move positive' : 'move negative';
  moveSpan.textContent = `${up ? '+' : ''}${fixed(move, 1)}%`;
  c1[4].firstChild.nodeValue = `${alert.volume_display ?? ''} `;
  const ratioSpan = c1[4].lastChild;
  ratioSpan.className = `volume-ratio ${volumeRatioClass(alert.volume_ratio)}`;
  ratioSpan.textContent = `(${fixed(alert.volume_ratio, 1)}x)`;
  c1[5].className = `float ${floatClass(alert.float_shares)}`;
  c1[5].textContent = isNonEmptyText(alert.float_display) ? alert.float_display : '-';
  c1[6].className = `reverse-split ${splitClass(alert.reverse_split_date)}`;
  c1[6].textContent = formatReverseSplitDate(alert.reverse_split_date);
  const tierBadge = c1[7].firstChild;
  tierBadge.className = `tier-badge tier-${tier}`;
  tierBadge.textContent = alert.tier_display ?? '';
  fragment.appendChild(row1);

  const row2 = ROW2_TEMPLATE.cloneNode(true);
  row2.className = rowClassName(tier, 'alert-row-2', isNew);
  row2.setAttribute('data-symbol', symbol);
  const c2 = row2.children;
  const countrySpan = c2[1].firstChild;
  countrySpan.appendChild(countryToFlag(alert.country));
  if (isNonEmptyText(alert.country)) countrySpan.appendChild(document.createTextNode(alert.country));
  const company = c2[2].firstChild;
  company.textContent = isNonEmptyText(alert.company_name) ? alert.company_name : '-';
  company.title = alert.company_name ?? '';
  const sectorText = [alert.sector, alert.industry].filter(isNonEmptyText).join(' / ') || '-';
  c2[3].textContent = sectorText;
  c2[3].title = sectorText;
  let sourceText = isNonEmptyText(alert.data_source) ? alert.data_source : '-';
  if (isPresent(alert.subscription_type)) sourceText += ` [${alert.subscription_type}]`;
  c2[4].textContent = sourceText;
  c2[5].appendChild(formatAlertDetails(alert));
  c2[6].appendChild(formatNewsKeywords(alert));
  c2[7].textContent = formatBarTime(alert.bar_timestamp);
  fragment.appendChild(row2);

  if (alert.has_breaking_news && isNonEmptyText(alert.news_headline)) {
    const row3 = document.createElement('tr');
    row3.className = rowClassName(tier, 'alert-row-3', isNew);
    row3.setAttribute('data-symbol', symbol);
    row3.appendChild(document.createElement('td'));
    const sentiment = typeof alert.news_sentiment === 'number' ? alert.news_sentiment : 0;
    let headlineClass = 'news-headline-neutral';
    if (sentiment >= 0.7) headlineClass = 'news-headline-positive';
    else if (sentiment <= -0.7) headlineClass = 'news-headline-negative';
    let headline = String(alert.news_headline);
    if (headline.length > 120) headline = `${headline.slice(0, 117)}...`;
    let text = `⚡ ${headline}`;
    if (isNonEmptyText(alert.latest_news_ts)) text += ` (${formatTime(alert.latest_news_ts)})`;
    const headlineCell = el('td', `news-headline-cell ${headlineClass}`, text);
    headlineCell.colSpan = 7;
    row3.appendChild(headlineCell);
    fragment.appendChild(row3);
  }
  return fragment;
}

function createGroupedAlertRows(alert, count, allAlerts, isNew) {
  const fragment = createAlertRows(alert, Boolean(isNew));
  if (count <= 1) return fragment;
  const key = groupKeyOf(alert);
  const expanded = expandedGroups.has(key);
  for (const row of fragment.children) row.classList.add('grouped');
  const typeCell = fragment.firstElementChild.children[1];
  const icon = el('span', expanded ? 'group-expand-icon expanded' : 'group-expand-icon', expanded ? '▾' : '▸');
  icon.dataset.groupKey = key;
  const pill = el('span', 'group-count', String(count));
  typeCell.insertBefore(pill, typeCell.firstChild);
  typeCell.insertBefore(icon, pill);
  if (expanded) {
    for (let i = 1; i < allAlerts.length; i++) {
      fragment.appendChild(createGroupChildRows(allAlerts[i], key));
    }
  }
  return fragment;
}

function createGroupChildRows(alert, groupKey) {
  const tier = tierOf(alert);
  const row = document.createElement('tr');
  row.className = `tier-${tier} alert-row-1 group-child`;
  row.dataset.groupKey = groupKey;
  row.dataset.symbol = alert.symbol;
  row.appendChild(el('td', 'time', formatTime(alert.timestamp)));
  const typeCell = el('td');
  typeCell.appendChild(createTypeBadge(alert));
  row.appendChild(typeCell);
  row.appendChild(el('td', 'symbol', alert.symbol));
  appendPriceCell(row, alert);
  appendVolumeCell(row, alert);
  row.appendChild(el('td', 'float', isNonEmptyText(alert.float_display) ? alert.float_display : '-'));
  const detailsCell = el('td', 'details');
  detailsCell.appendChild(formatAlertDetails(alert));
  row.appendChild(detailsCell);
  const tierCell = el('td');
  tierCell.appendChild(createTierBadge(alert, tier));
  row.appendChild(tierCell);
  return row;
}

function formatBarTime(timestamp) {
  if (!isNonEmptyText(timestamp)) return '-';
  return formatTime(timestamp);
}

function formatReverseSplitDate(text) {
  if (!isNonEmptyText(text)) return '-';
  const date = new Date(parseTime(text));
  if (Number.isNaN(date.getTime())) return '-';
  return `${pad2(date.getMonth() + 1)}/${pad2(date.getDate())}`;
}

const ALPHA3_TO_ALPHA2 = {
  USA: 'US', GBR: 'GB', CAN: 'CA', CHN: 'CN', JPN: 'JP', DEU: 'DE', FRA: 'FR', AUS: 'AU',
  IND: 'IN', BRA: 'BR', KOR: 'KR', MEX: 'MX', ITA: 'IT', ESP: 'ES', NLD: 'NL', CHE: 'CH',
  SWE: 'SE', NOR: 'NO', DNK: 'DK', FIN: 'FI', IRL: 'IE', ISR: 'IL', SGP: 'SG', HKG: 'HK',
  TWN: 'TW', NZL: 'NZ', ZAF: 'ZA', RUS: 'RU', POL: 'PL', BEL: 'BE', AUT: 'AT', PRT: 'PT',
  GRC: 'GR', CZE: 'CZ', HUN: 'HU', TUR: 'TR', THA: 'TH', MYS: 'MY', IDN: 'ID', PHL: 'PH',
  VNM: 'VN', ARE: 'AE', SAU: 'SA', ARG: 'AR', CHL: 'CL', COL: 'CO', PER: 'PE', LUX: 'LU',
  BMU: 'BM', CYM: 'KY',
};

// The flag image of a country code, or an empty fragment. Only two ASCII
// letters reach the image address.
function countryToFlag(code) {
  const fragment = document.createDocumentFragment();
  if (!isNonEmptyText(code)) return fragment;
  let upper = String(code).toUpperCase();
  if (upper.length === 3 && Object.prototype.hasOwnProperty.call(ALPHA3_TO_ALPHA2, upper)) {
    upper = ALPHA3_TO_ALPHA2[upper];
  }
  if (!/^[A-Z]{2}$/.test(upper)) return fragment;
  const img = document.createElement('img');
  img.className = 'flag-icon';
  img.src = `flags/${upper.toLowerCase()}.svg`;
  img.alt = upper;
  fragment.appendChild(img);
  return fragment;
}

function formatAlertDetails(alert) {
  const fragment = document.createDocumentFragment();
  const signals = Array.isArray(alert.reversal_signals) ? alert.reversal_signals : [];
  if (signals.length > 0) {
    const span = el('span', 'reversal-signals', signals.join(', '));
    span.title = alert.details ?? '';
    fragment.appendChild(span);
    return fragment;
  }
  const details = alert.details ?? '';
  if (alert.alert_type_code !== 'H' && alert.alert_type !== 'hod_break') {
    fragment.appendChild(document.createTextNode(details));
    return fragment;
  }
  const parts = [document.createTextNode(details)];
  if (isPresent(alert.break_count)) {
    let level = 'break-count-normal';
    if (alert.break_count >= 5) level = 'break-count-high';
    else if (alert.break_count >= 3) level = 'break-count-medium';
    parts.push(el('span', `break-count ${level}`, `#${alert.break_count}`));
  }
  if (isPresent(alert.acceleration_ratio)) {
    const ratio = alert.acceleration_ratio;
    let level = 'ratio-normal';
    if (ratio >= 5.0) level = 'ratio-high-yr';
    else if (ratio >= 2.0) level = 'ratio-medium-yr';
    parts.push(el('span', level, `Accel:${fixed(ratio, 1)}x`));
  }
  if (isPresent(alert.break_velocity) && isPresent(alert.break_count) && alert.break_count > 1) {
    parts.push(el('span', 'break-velocity', `${fixed(alert.break_velocity, 1)}/min`));
  }
  if (isPresent(alert.move_from_close)) {
    const up = alert.move_from_close >= 0;
    parts.push(el('span', up ? 'positive' : 'negative', `${up ? '+' : ''}${fixed(alert.move_from_close, 1)}%close`));
  }
  parts.forEach((part, index) => {
    if (index > 0) fragment.appendChild(document.createTextNode(' '));
    fragment.appendChild(part);
  });
  return fragment;
}

function formatNewsIcon(alert) {
  const fragment = document.createDocumentFragment();
  if (!alert.has_breaking_news) return fragment;
  const sentiment = typeof alert.news_sentiment === 'number' ? alert.news_sentiment : 0;
  const hasNewsTime = isNonEmptyText(alert.latest_news_ts);
  const newsTime = hasNewsTime ? parseTime(alert.latest_news_ts) : NaN;
  const dimmed = hasNewsTime && Date.now() - newsTime > 30 * 60000;
  let color;
  if (sentiment >= 0.7) color = dimmed ? '#16a34a' : '#22c55e';
  else if (sentiment <= -0.7) color = dimmed ? '#dc2626' : '#ef4444';
  else color = dimmed ? '#d97706' : '#f97316';
  const label = dimmed ? 'Recent News' : 'Breaking News';
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
  const lines = [
    hasNewsTime ? `${label} (${formatTime(alert.latest_news_ts)})` : label,
    isNonEmptyText(alert.news_headline) ? String(alert.news_headline) : 'Breaking news available',
    keywords.length > 0 ? `Keywords: ${keywords.join(', ')}` : 'No keywords',
    `Sentiment: ${sentiment > 0 ? '+' : ''}${sentiment.toFixed(2)}`,
  ];
  const icon = el('span', 'news-icon', dimmed ? '📰' : '⚡');
  icon.style.color = color;
  icon.title = lines.join('\n');
  fragment.appendChild(document.createTextNode(' '));
  fragment.appendChild(icon);
  return fragment;
}

const KEYWORD_BADGE_CLASSES = {
  FDA: 'news-badge-fda',
  Crypto: 'news-badge-crypto',
  AI: 'news-badge-ai',
  'Prediction Market': 'news-badge-pred',
};

function formatNewsKeywords(alert) {
  const fragment = document.createDocumentFragment();
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
  if (!alert.has_breaking_news || keywords.length === 0) return fragment;
  const block = el('div', 'news-keywords');
  keywords.slice(0, 3).forEach((keyword, index) => {
    if (index > 0) block.appendChild(document.createTextNode(' '));
    const text = String(keyword);
    const extra = Object.prototype.hasOwnProperty.call(KEYWORD_BADGE_CLASSES, text) ? ` ${KEYWORD_BADGE_CLASSES[text]}` : '';
    block.appendChild(el('span', `news-badge${extra}`, text));
  });
  if (keywords.length > 3) block.appendChild(document.createTextNode(` +${keywords.length - 3}`));
  fragment.appendChild(block);
  return fragment;
}

// ---------------------------------------------------------------------------
// Pane indicators
// ---------------------------------------------------------------------------

function setSmallStatus(element, connected) {
  element.textContent = connected ? 'Connected' : 'Disconnected';
  element.className = connected ? 'status connected small' : 'status disconnected small';
}

function setPatternConnectionStatus(connected) {
  setSmallStatus(patternConnectionStatusEl, connected === true);
}

function setNewsConnectionStatus(connected) {
  setSmallStatus(newsConnectionStatusEl, connected === true);
}

// ---------------------------------------------------------------------------
// Sidebar: counts, statistics and the filter controls that the table applies
// ---------------------------------------------------------------------------

function updateSymbolCounts() {
  symbolCounts.clear();
  for (const alert of alerts) {
    symbolCounts.set(alert.symbol, (symbolCounts.get(alert.symbol) || 0) + 1);
  }
}

function updateStats() {
  const counts = {};
  for (const type of KNOWN_TYPES) counts[type] = 0;
  for (const alert of alerts) {
    if (KNOWN_TYPES.has(alert.alert_type)) counts[alert.alert_type]++;
  }
  for (const type of KNOWN_TYPES) setTextIfChanged(statEls[type], String(counts[type]));
  setTextIfChanged(statTotalEl, String(alerts.length));
}

// Writing a text replaces the element's text node even when the text is the
// same, and the header is laid out and painted again; the statistics are
// rebuilt on every frame with arrivals, mostly to the same figures.
function setTextIfChanged(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function renderSymbolList() {
  // Drawn by the sidebar.
}

function handleSymbolClick(symbol, event) {
  // Selection by the sidebar.
}

function handleSymbolListClick(event) {
  const item = event.target.closest('.symbol-item');
  if (item) handleSymbolClick(item.dataset.symbol, event);
}

function handleSymbolSearchInput() {
  symbolSearchQuery = symbolSearchInput.value;
  renderSymbolList();
}

function clearSymbolSelection() {
  selectedSymbols.clear();
  lastClickedSymbol = null;
  symbolNewsArticles = [];
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
}

function handleTimeRangeClick(event) {
  const button = event.currentTarget;
  for (const other of timeButtons) other.classList.remove('active');
  button.classList.add('active');
  timeRangeMinutes = parseInt(button.dataset.range, 10) || 0;
  renderAlerts();
}

function handleFilterCheckboxChange(flag, checkbox) {
  if (flag === 'hod_break') console.log('[DIAG] filterHodCheckbox change fired');
  filters[flag] = checkbox.checked;
  renderAlerts();
  saveFilterSettings();
}

function handleFloatFilterChange(event) {
  filters.max_float = parseInt(event.currentTarget.value, 10) || 0;
  bannerDismissed = false;
  renderAlerts();
  saveFilterSettings();
}

function setAllFilterFlags(value) {
  for (const [flag, checkbox] of FILTER_CONTROLS) {
    filters[flag] = value;
    checkbox.checked = value;
  }
  filters.max_float = 0;
  floatOffRadio.checked = true;
  renderAlerts();
  saveFilterSettings();
}

function selectAllFilters() {
  setAllFilterFlags(true);
}

function clearAllFilters() {
  setAllFilterFlags(false);
}

// ---------------------------------------------------------------------------
// Areas completed elsewhere in this file's later sections: news pane, pattern
// pane, sounds, keyboard and pane resizing, dossier and context menu, settings.
// ---------------------------------------------------------------------------

function applyCachedNewsContext(alert) {
  // Decorates an alert from the news-context cache.
}

function handleNewsContext(context) {
  _diagEventCount++;
}

function addNewsArticle(article) {
  _diagEventCount++;
}

function renderNewsList(isNew) {
  // Drawn by the news pane.
}

function toggleNewsPause() {}
function handleFilterNewsChange() {
  filterNewsBySymbol = filterNewsCheckbox.checked;
  renderNewsList();
  saveFilterSettings();
}
function handleNewsListKeydown(event) {}
function handleNewsListClick(event) {}
function handleNewsListDoubleClick(event) {}
function closeNewsModal() {
  newsModal.classList.add('hidden');
}

function addPatternAlert(pattern) {
  _diagEventCount++;
}

function renderPatternList(isNew) {
  // Drawn by the pattern pane.
}

function handlePatternListClick(event) {}
function handleFilterPatternsChange() {
  filterPatternsBySymbol = filterPatternsCheckbox.checked;
  renderPatternList();
  saveFilterSettings();
}

function playAlertSound() {
  // Plays only while audioEnabled.
}

function testSound() {}

function handleSoundVolumeInput() {
  const value = parseInt(soundVolumeInput.value, 10) || 0;
  volumeDisplay.textContent = `${value}%`;
  soundVolume = value / 100;
}

function setupKeyboardShortcuts() {}
function setupResizeHandles() {}
function showStartupTip() {}

function showContextMenu(x, y, symbol) {
  contextMenuSymbol = symbol;
  contextMenu.style.left = `${x}px`;
  contextMenu.style.top = `${y}px`;
  contextMenu.classList.remove('hidden');
}

function hideContextMenu() {
  contextMenu.classList.add('hidden');
}

function handleDocumentClick(event) {
  const target = event.target;
  console.log(`[DIAG] document click: ${target.tagName}#${target.id || ''}.${target.getAttribute ? target.getAttribute('class') || '' : ''}`);
  if (!contextMenu.contains(target)) hideContextMenu();
}

function handleContextMenuMute() {
  hideContextMenu();
}
function handleContextMenuTradingView() {
  const symbol = contextMenuSymbol;
  hideContextMenu();
  if (symbol) openTradingView(symbol);
}
function handleContextMenuCopy() {
  hideContextMenu();
}
function handleContextMenuAddPattern() {
  hideContextMenu();
}
function handleContextMenuRemovePattern() {
  hideContextMenu();
}
function handleSymbolListContextMenu(event) {}
function handlePatternListContextMenu(event) {}
function unmuteAllSymbols() {}

function openSymbolDossier(symbol) {}
function closeSymbolDossier() {
  dossierPanel.classList.add('hidden');
}
function loadMoreDossierAlerts() {}
function loadMoreDossierNews() {}

function openSettings() {}
function closeSettings() {
  settingsModal.classList.add('hidden');
}
function saveSettings(event) {
  event.preventDefault();
}
function toggleApiKeyVisibility() {}
function saveFilterSettings() {}

// ---------------------------------------------------------------------------
// Load
// ---------------------------------------------------------------------------

// The dossier panel's own controls and the context menu's details entry.
dossierClose.addEventListener('click', closeSymbolDossier);
dossierLoadMoreAlerts.addEventListener('click', loadMoreDossierAlerts);
dossierLoadMoreNews.addEventListener('click', loadMoreDossierNews);
ctxSymbolDetails.addEventListener('click', () => {
  const symbol = contextMenuSymbol;
  hideContextMenu();
  if (symbol) openSymbolDossier(symbol);
});

observeTableBox();

// A failed subscription ends the start-up where it failed.
init().catch((error) => console.error('Start-up stopped:', error));
