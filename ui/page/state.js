// The client state shared by every page area, set when the page loads and
// kept until it is unloaded. Areas read and change its members in place
// (state.alerts = ...); nothing here is saved: what outlives the page goes to
// the back end through the settings.

// A full render turns at most this many alerts (or groups) into rows.
export const MAX_RENDERED_ALERTS = 200;
// Quick insertions keep the table body at most this many rows.
export const MAX_TABLE_ROWS = MAX_RENDERED_ALERTS * 3;
// The cap of the held list when the settings give none.
export const DEFAULT_ALERT_CAP = 1000;

export const state = {
  // Held alerts, the most recent arrival first.
  alerts: [],
  // The settings record last read or saved; null until get_settings answers.
  currentSettings: null,
  audioEnabled: true,
  filters: {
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
  },
  bannerDismissed: false,
  colorSchemes: { float: 'green-cyan-red', volume: 'orange-magenta' },
  symbolCounts: new Map(),
  selectedSymbols: new Set(),
  lastClickedSymbol: null,
  symbolSearchQuery: '',
  // 0 shows alerts of any age.
  timeRangeMinutes: 0,
  mutedSymbols: new Set(),
  contextMenuSymbol: null,
  newsContextCache: new Map(),
  isPaused: false,
  // Alerts received while paused, newest first; no more than the alert cap.
  pausedAlerts: [],
  groupingEnabled: false,
  expandedGroups: new Set(),
  sortColumn: 'time',
  sortDirection: 'desc',
  soundType: 'beep',
  soundVolume: 0.3,
  patternAlerts: [],
  newsArticles: [],
  selectedNewsItem: null,
  isNewsPaused: false,
  pausedNewsArticles: [],
  symbolNewsArticles: [],
  isLoadingSymbolNews: false,
  filterNewsBySymbol: true,
  filterPatternsBySymbol: true,
};
