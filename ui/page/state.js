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

// A list kept newest first that takes arrivals at its front without moving
// what it holds: an arrival waits, oldest first, beside the list, and the
// arrivals of a batch go in front of the list in one copy when the list is
// next read. The cap applies as each arrival comes: the items it pushes out
// leave the end of the list then (counted out at once, copied out at the
// next read), so an arrival costs the same however many are held, also
// when the list is not read between arrivals. (The engine moves every held
// entry for each insertion at the front of an array: with many thousands
// held, that was the page's largest cost per arrival.)
class NewestFirstList {
  // counts: the HeldCounts kept up to date with this list, or null.
  constructor(counts = null) {
    this.items = [];
    this.arrivals = [];
    // How many of items are still in the list (the rest were pushed out by
    // arrivals since the last read); Infinity: all of them.
    this.kept = Infinity;
    this.cap = Infinity;
    this.counts = counts;
  }

  // Puts an item in front and keeps no more than cap items.
  unshiftCapped(item, cap) {
    // The arrivals waiting were capped by the cap they came with.
    if (cap !== this.cap) this.fold();
    this.cap = cap;
    this.arrivals.push(item);
    const counting = this.counts !== null && !this.counts.stale;
    if (counting) this.counts.add(item, 1);
    let kept = Math.min(this.kept, this.items.length);
    while (kept > 0 && this.arrivals.length + kept > cap) {
      kept--;
      if (counting) this.counts.add(this.items[kept], -1);
    }
    this.kept = kept;
    if (this.arrivals.length > cap) {
      // More than cap waiting push out everything held and their own oldest:
      // no more need wait.
      const gone = this.arrivals.splice(0, this.arrivals.length - cap);
      if (counting) for (const each of gone) this.counts.add(each, -1);
      this.fold();
    }
  }

  // The number of items, without folding the arrivals in.
  get length() {
    return this.arrivals.length + Math.min(this.kept, this.items.length);
  }

  // The whole list, newest first.
  read() {
    this.fold();
    return this.items;
  }

  replace(list) {
    this.items = list;
    this.arrivals = [];
    this.kept = Infinity;
    if (this.counts) this.counts.stale = true;
  }

  fold() {
    const { arrivals, items } = this;
    const kept = Math.min(this.kept, items.length);
    this.kept = Infinity;
    if (arrivals.length === 0 && kept === items.length) return;
    this.arrivals = [];
    arrivals.reverse();
    this.items = arrivals.concat(kept < items.length ? items.slice(0, kept) : items);
  }
}

// The held alerts counted by symbol and by kind. Arrivals and the alerts they
// push out change the counts as they go, so that the sidebar's redraw at
// every frame with arrivals costs what arrived, not what is held, however
// many are held; the symbols whose counts changed are noted for the symbol
// list. A list put in place whole is counted afresh when the counts are
// next read.
class HeldCounts {
  constructor() {
    this.bySymbol = new Map();
    this.byType = new Map();
    this.stale = false;
    // The symbols whose count changed since takeChanges(); null after a
    // recount (any may have).
    this.changed = null;
  }

  add(alert, step) {
    bump(this.bySymbol, alert.symbol, step);
    bump(this.byType, alert.alert_type, step);
    if (this.changed !== null) this.changed.add(alert.symbol);
  }

  recount(list) {
    this.bySymbol.clear();
    this.byType.clear();
    for (const alert of list) this.add(alert, 1);
    this.stale = false;
    this.changed = null;
  }

  // The symbols whose count changed since the last call, or null when any
  // may have (the first call, and after a recount).
  takeChanges() {
    const changed = this.changed;
    this.changed = new Set();
    return changed;
  }
}

function bump(counts, key, step) {
  const n = (counts.get(key) || 0) + step;
  if (n > 0) counts.set(key, n);
  else counts.delete(key);
}

const heldCounts = new HeldCounts();
const heldAlerts = new NewestFirstList(heldCounts);
const bufferedAlerts = new NewestFirstList();

// An arrival at the front of the held alerts (or, paused, of the pause
// buffer), which then keeps no more than cap alerts.
export function unshiftAlert(alert, cap) {
  heldAlerts.unshiftCapped(alert, cap);
}

export function unshiftPausedAlert(alert, cap) {
  bufferedAlerts.unshiftCapped(alert, cap);
}

// The held alerts counted: bySymbol (also state.symbolCounts) and byType,
// each a Map of key -> count (keys of no held alert are absent), up to date
// with state.alerts. A list changed in place (state.alerts.length = n) is
// counted right only when it was put in place whole just before.
export function heldAlertCounts() {
  if (heldCounts.stale) heldCounts.recount(heldAlerts.read());
  return heldCounts;
}

// The number of held alerts, read without folding the arrivals in.
export function heldAlertCount() {
  return heldAlerts.length;
}

// The number of alerts in the pause buffer, read without folding its arrivals in.
export function pausedAlertCount() {
  return bufferedAlerts.length;
}

export const state = {
  // Held alerts, the most recent arrival first (arrivals through unshiftAlert).
  get alerts() {
    return heldAlerts.read();
  },
  set alerts(list) {
    heldAlerts.replace(list);
  },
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
  // Held alerts by symbol; brought up to date by heldAlertCounts().
  symbolCounts: heldCounts.bySymbol,
  selectedSymbols: new Set(),
  lastClickedSymbol: null,
  symbolSearchQuery: '',
  // 0 shows alerts of any age.
  timeRangeMinutes: 0,
  mutedSymbols: new Set(),
  contextMenuSymbol: null,
  newsContextCache: new Map(),
  isPaused: false,
  // Alerts received while paused, newest first; no more than the alert cap
  // (arrivals through unshiftPausedAlert).
  get pausedAlerts() {
    return bufferedAlerts.read();
  },
  set pausedAlerts(list) {
    bufferedAlerts.replace(list);
  },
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
