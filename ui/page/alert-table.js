// The alert table: arrivals at the top, pause and resume, the filters, the
// sort, the grouped view, the float banner and the clicks on rows. What is
// drawn goes through the table view, the only writer of the table body.
// What the table needs of the other areas goes through hooks, which the
// page's entry (core.js) connects: the news context of an arriving alert,
// the symbol menu, the saving of the filters.

import { $ } from './dom.js';
import { countEvent } from './diagnostics.js';
import { KNOWN_TYPES, parseTime } from './format.js';
import { invoke } from './host.js';
import { alertTime, groupKeyOf } from './keys.js';
import { registerSection, renderNow, scheduleRender } from './scheduler.js';
import {
  DEFAULT_ALERT_CAP, pausedAlertCount, state, unshiftAlert, unshiftPausedAlert,
} from './state.js';
import { AlertTableView } from './table-view.js';

const pauseBtn = $('pause-btn');
const groupAlertsCheckbox = $('group-alerts');
const floatOffRadio = $('filter-float-off');
const filterBanner = $('active-filter-banner');
const filterBannerText = $('filter-banner-text');
const filterBannerClear = $('filter-banner-clear');
const filterBannerDismiss = $('filter-banner-dismiss');
const alertTbody = $('alert-tbody');
const sortableHeaders = Array.from(document.querySelectorAll('th.sortable'));

export const tableView = new AlertTableView(alertTbody);

// Set by the entry; until then the table stands alone.
export const hooks = {
  applyCachedNewsContext: () => {},
  showContextMenu: () => {},
  saveFilterSettings: () => {},
};

const SLOW_RENDER_MS = 50;

// The scheduler's alerts section: a full render, timed by itself at a frame;
// run at once, the plain render.
registerSection('alerts', () => {
  const started = performance.now();
  renderAlerts();
  const took = performance.now() - started;
  if (took > SLOW_RENDER_MS) {
    console.warn(`[DIAG] renderAlerts took ${Math.round(took)}ms (${state.alerts.length} alerts, ${tableView.rowCount()} DOM rows)`);
  }
}, renderAlerts);

export function getAlertCap() {
  const cap = state.currentSettings ? Number(state.currentSettings.max_alerts) : 0;
  return cap > 0 ? cap : DEFAULT_ALERT_CAP;
}

// Handler of "new-alert".
export function addAlert(alert) {
  countEvent();
  hooks.applyCachedNewsContext(alert);

  // Neither list is read here: an arrival costs the same however many are held.
  const cap = getAlertCap();
  if (state.isPaused) {
    // A resume keeps no more than the cap, so the buffer keeps no more either.
    unshiftPausedAlert(alert, cap);
    updatePauseButton();
    return;
  }

  unshiftAlert(alert, cap);
  scheduleRender('symbols', 'stats');

  if (state.groupingEnabled) {
    scheduleRender('alerts');
    return;
  }
  if (!passesFilter(alert)) return;
  // At the very top whatever the sort; the next full render puts it in its place.
  tableView.prependArrival(alert);
}

const TIER_FLAGS = { A: 'tier_a', B: 'tier_b', C: 'tier_c' };

export function passesFilter(alert) {
  const { filters } = state;
  if (state.mutedSymbols.has(alert.symbol)) return false;
  if (KNOWN_TYPES.has(alert.alert_type) && !filters[alert.alert_type]) return false;
  const tierFlag = TIER_FLAGS[String(alert.tier_display ?? '').toUpperCase()];
  if (tierFlag && !filters[tierFlag]) return false;
  if (filters.max_float > 0 && alert.float_shares && alert.float_shares > filters.max_float) return false;
  if (state.selectedSymbols.size > 0 && !state.selectedSymbols.has(alert.symbol)) return false;
  if (state.timeRangeMinutes > 0) {
    const ageMinutes = (Date.now() - parseTime(alert.timestamp)) / 60000;
    if (ageMinutes > state.timeRangeMinutes) return false;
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

const SORT_KEYS = {
  time: alertTime,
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
export function sortAlerts(list) {
  const keyOf = SORT_KEYS[state.sortColumn] || SORT_KEYS.time;
  const sign = state.sortDirection === 'asc' ? 1 : -1;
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

// Groups of symbol and kind, in the order in which their key first occurs;
// each with its first alert as representative, its count and all members.
export function groupAlerts(list) {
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

// Full redraw of the table and the float banner.
export function renderAlerts() {
  const visible = sortAlerts(state.alerts.filter(passesFilter));
  if (state.groupingEnabled) tableView.drawAll(groupAlerts(visible), true);
  else tableView.drawAll(visible, false);
  updateFilterBanner();
}

export function updatePauseButton() {
  if (state.isPaused) pauseBtn.textContent = `Resume (${pausedAlertCount()})`;
}

export function togglePause() {
  if (!state.isPaused) {
    state.isPaused = true;
    pauseBtn.textContent = `Resume (${state.pausedAlerts.length})`;
    pauseBtn.classList.add('paused');
    return;
  }
  state.isPaused = false;
  pauseBtn.textContent = 'Pause';
  pauseBtn.classList.remove('paused');
  if (state.pausedAlerts.length === 0) return;
  state.alerts = state.pausedAlerts.concat(state.alerts);
  const cap = getAlertCap();
  if (state.alerts.length > cap) state.alerts.length = cap;
  state.pausedAlerts = [];
  renderNow('symbols', 'stats');
  renderAlerts();
}

// Ends a pause without taking in the buffer (Clear empties it first).
export function endPause() {
  if (!state.isPaused) return;
  state.isPaused = false;
  pauseBtn.textContent = 'Pause';
  pauseBtn.classList.remove('paused');
}

export function toggleGrouping() {
  state.groupingEnabled = groupAlertsCheckbox.checked;
  renderAlerts();
}

export function handleSortClick(column) {
  if (column === state.sortColumn) {
    state.sortDirection = state.sortDirection === 'desc' ? 'asc' : 'desc';
  } else {
    state.sortColumn = column;
    state.sortDirection = 'desc';
  }
  updateSortIndicators();
  renderAlerts();
}

export function updateSortIndicators() {
  for (const header of sortableHeaders) {
    header.classList.remove('sorted', 'desc');
    if (header.dataset.sort === state.sortColumn) {
      header.classList.add('sorted');
      if (state.sortDirection === 'desc') header.classList.add('desc');
    }
  }
}

export function updateFilterBanner() {
  const { filters } = state;
  if (filters.max_float > 0 && !state.bannerDismissed) {
    let hidden = 0;
    for (const alert of state.alerts) {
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
  state.filters.max_float = 0;
  state.bannerDismissed = false;
  floatOffRadio.checked = true;
  renderAlerts();
  hooks.saveFilterSettings();
}

function dismissFilterBanner() {
  state.bannerDismissed = true;
  filterBanner.classList.add('hidden');
}

export async function openTradingView(symbol) {
  try {
    await invoke('open_tradingview', { symbol });
  } catch (error) {
    console.error('Failed to open TradingView:', error);
  }
}

function handleTableClick(event) {
  const icon = event.target.closest('.group-expand-icon');
  if (icon) {
    // The document's click listener does not see it.
    event.stopPropagation();
    const key = icon.dataset.groupKey;
    if (state.expandedGroups.has(key)) state.expandedGroups.delete(key);
    else state.expandedGroups.add(key);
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
  hooks.showContextMenu(event.clientX, event.clientY, row.dataset.symbol);
}

// The table's controls, wired by the start-up's control step: Pause, the
// Group box, the table body's clicks, the column captions (then the sort
// marks are drawn) and the float banner's buttons.
export function wireTableControls() {
  pauseBtn.addEventListener('click', togglePause);
  groupAlertsCheckbox.addEventListener('change', toggleGrouping);
  tableView.watchScroll();
  alertTbody.addEventListener('click', handleTableClick);
  alertTbody.addEventListener('contextmenu', handleTableContextMenu);
  for (const header of sortableHeaders) {
    header.addEventListener('click', () => handleSortClick(header.dataset.sort));
  }
  updateSortIndicators();
  filterBannerClear.addEventListener('click', clearFloatFilterFromBanner);
  filterBannerDismiss.addEventListener('click', dismissFilterBanner);
}
