// The alert table's body and everything drawn into it. The view is the only
// writer of the body and the only keeper of its render caches; the table's
// logic (filters, sort, grouping, pause) decides what to show and hands it
// over through three entry points:
//
//   prependArrival(alert)  the rows of one arrival at the very top, with the
//                          arrival flash, in the next frame that the scheduler
//                          draws (with the sidebar and the statistics, so that
//                          the page is laid out once for them all); the body
//                          is trimmed to its row limit, and the arrivals' rows
//                          past the first screen are drawn over the next
//                          frames, as a full render's are
//   drawAll(items, grouped) a full redraw: alerts (or, grouped, groups of
//                          { alert, count, all }) in their order, the first
//                          MAX_RENDERED_ALERTS of them; none shows the empty
//                          state. The rows of unchanged alerts stay where they
//                          are in the body, only what changed is replaced
//   clear()                forgets every row and cache and shows the empty state
//
// and two observers of the table box, observeBox() (its height, for the
// flash bound) and watchScroll() (whether it is scrolled away from the top).

import { createAlertRows, createGroupedAlertRows, hasHeadlineRow, newsIsDimmed, splitClass } from './rows.js';
import { groupKeyOf } from './keys.js';
import { MAX_RENDERED_ALERTS, MAX_TABLE_ROWS, state } from './state.js';
import { ArrivalFlash } from './flash.js';
import { atNextFrame } from './scheduler.js';

// Lowest heights of the rows (px), read from no layout: the deferred rows'
// stand-in padding and the flash bound work from them. A row that wraps is
// taller, which only makes both err on the safe side (the padding a little
// short for a moment, a flash kept a little longer).
export const ROW_HEIGHTS = { 'alert-row-1': 44, 'alert-row-2': 39, 'alert-row-3': 37 };
const ROW_HEIGHT_ENTRIES = Object.entries(ROW_HEIGHTS);
const MIN_ROW_HEIGHT = Math.min(...Object.values(ROW_HEIGHTS));
const ALERT_HEIGHT = Object.values(ROW_HEIGHTS).reduce((sum, height) => sum + height, 0);
// Rows of a full render past the first screen are shown this many a frame.
const REVEAL_CHUNK_ROWS = 100;
// The most alerts whose rows are kept for reuse by full renders.
const ROW_CACHE_ALERTS = MAX_RENDERED_ALERTS * 3;
// The most rows of each class kept to be drawn over.
const SPARE_ROWS_PER_CLASS = MAX_RENDERED_ALERTS;
const SPARE_ROW_CLASSES = Object.keys(ROW_HEIGHTS);

// Rows that have left the table for good (no cache, flash or deferral holds
// them), by row class, for createAlertRows to draw over. Every arrival and
// every alert that a full render draws afresh would otherwise leave two or
// three rows of some sixty elements behind; the engine frees them only at
// its next full collection, which at a steady stream of arrivals may be
// minutes away, and the web process grows meanwhile.
class SpareRows {
  constructor(limit) {
    this.limit = limit;
    this.byClass = new Map(SPARE_ROW_CLASSES.map((rowClass) => [rowClass, []]));
  }

  take(rowClass) {
    const list = this.byClass.get(rowClass);
    return list !== undefined && list.length > 0 ? list.pop() : null;
  }

  // Keeps a detached alert row (a group member's compact row is of another
  // make and is not kept).
  give(row) {
    if (row.parentNode !== null || row.classList.contains('new-row') || row.classList.contains('group-child')) return;
    for (const [rowClass, list] of this.byClass) {
      if (!row.classList.contains(rowClass)) continue;
      if (list.length < this.limit) list.push(row);
      return;
    }
  }

  clear() {
    for (const list of this.byClass.values()) list.length = 0;
  }
}

// The rows an alert's rows.js drawing has, and their lowest height, known
// before they are built.
function alertRowCount(alert) {
  return hasHeadlineRow(alert) ? 3 : 2;
}

function alertHeight(alert) {
  const height = ROW_HEIGHTS['alert-row-1'] + ROW_HEIGHTS['alert-row-2'];
  return hasHeadlineRow(alert) ? height + ROW_HEIGHTS['alert-row-3'] : height;
}

export function rowHeight(row) {
  for (const [rowClass, height] of ROW_HEIGHT_ENTRIES) {
    if (row.classList.contains(rowClass)) return height;
  }
  return ROW_HEIGHTS['alert-row-1'];
}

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
  return [alertId(alert), alert.has_breaking_news, alert.news_headline, alert.news_sentiment, alert.latest_news_ts,
    keywords, newsIsDimmed(alert), splitClass(alert.reverse_split_date)].join('\u0002');
}

function rowSignature(alert) {
  return `${state.colorSchemes.float}\u0003${state.colorSchemes.volume}\u0003${alertSignature(alert)}`;
}

function groupSignature(group, expanded) {
  const parts = [state.colorSchemes.float, state.colorSchemes.volume, group.count, expanded, alertSignature(group.alert)];
  if (expanded && group.count > 1) {
    for (let i = 1; i < group.all.length; i++) parts.push(alertSignature(group.all[i]));
  }
  return parts.join('\u0003');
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

export class AlertTableView {
  constructor(tbody) {
    this.tbody = tbody;
    this.container = tbody.closest('.table-container');
    // Rows of the normal view built by recent renders and arrivals, alert ->
    // { signature, rows }, oldest use first: a full render takes an alert's
    // rows from here when nothing they are drawn from has changed.
    this.rowCache = new Map();
    // Rows to draw over, and the rows that a full render replaces, given to
    // them once it has taken them out of the body.
    this.spares = new SpareRows(SPARE_ROWS_PER_CLASS);
    this.replacedRows = [];
    // Arrivals since the last frame, oldest first, not in the body yet.
    this.pendingArrivals = [];
    this.insertArrivals = () => this.insertPendingArrivals();
    // Rows of the grouped view as the last full render left them, group key
    // -> { signature, rows }, or null when the body holds no grouped render.
    // A grouped render keeps the rows of every unchanged group in place.
    this.groupedRows = null;
    // Deferred rows of a full render or of a batch of arrivals: the rows past
    // the first screen are in the body from the start but not drawn
    // (attribute data-deferred), shown REVEAL_CHUNK_ROWS at a time over the
    // next frames, top first, while a bottom padding as tall as the hidden
    // rows keeps the scroll height. (Laying out the hundreds of rows that a
    // burst of arrivals replaces in every batch would take the page far
    // longer than building them.)
    this.deferredRows = [];
    this.deferredNext = 0;
    this.deferredHeight = 0;
    this.revealFrame = null;
    // Alerts of the last full render whose rows are not built yet, in their
    // order; their rows belong after the body's last row. A full render that
    // would put more than REVEAL_CHUNK_ROWS new rows past the first screen
    // builds the first screen's rows at once and these over the next frames,
    // about REVEAL_CHUNK_ROWS rows a frame once the deferred rows are shown,
    // while the bottom padding holds their height too. (Building them all
    // at once would hold up the frame that shows the first screen.)
    // Arrivals let go of those they push past the row limit; the row count
    // and a scroll build them all first; a full render or clear() lets them
    // go.
    this.unbuilt = [];
    // The table box: its height, kept by a resize observer (read without a
    // layout), and whether it is scrolled away from the top.
    this.boxHeight = 0;
    this.scrolled = false;
    // While the box is scrolled away from the top, arrivals move its scroll
    // position down by the height they put in above the rows in view, so
    // that those stay where they are on the screen (the web view has no
    // scroll anchoring of its own). The position they aim at is kept to the
    // fraction of a pixel, the box's own whole pixels beside it, so that
    // rounding does not add up over many arrivals; a scroll of the user's
    // own lets it go.
    this.anchoredScroll = null;
    this.scrollSet = null;
    this.flash = new ArrivalFlash({
      rowHeight,
      // One alert of all three rows: rows a little lower than the table of
      // heights says still flash.
      margin: ALERT_HEIGHT,
      viewHeight: () => this.viewHeight(),
      scrolled: () => this.scrolled,
    });
  }

  rowCount() {
    this.insertPendingArrivals();
    this.buildAllRows();
    return this.tbody.rows.length;
  }

  viewHeight() {
    return this.boxHeight > 0 ? this.boxHeight : window.innerHeight;
  }

  observeBox() {
    if (!this.container || typeof ResizeObserver !== 'function') return;
    new ResizeObserver((entries) => {
      for (const entry of entries) this.boxHeight = entry.contentRect.height;
    }).observe(this.container);
  }

  watchScroll() {
    if (!this.container) return;
    this.container.addEventListener('scroll', () => {
      const top = this.container.scrollTop;
      if (top !== this.scrollSet) this.anchoredScroll = null;
      this.scrollSet = null;
      this.scrolled = top > 0;
      // Rows scrolled to are drawn at once.
      if (this.scrolled) this.revealAllRows();
    }, { passive: true });
  }

  prependArrival(alert) {
    // The rows go in at the next frame, so that arrivals which later ones
    // push out of the body before it are never built.
    this.pendingArrivals.push(alert);
    atNextFrame(this.insertArrivals);
  }

  insertPendingArrivals() {
    const pending = this.pendingArrivals;
    if (pending.length === 0) return;
    this.pendingArrivals = [];
    // From the newest back, the arrivals whose rows fill the body.
    const fragments = new Array(pending.length);
    let first = pending.length;
    let rows = 0;
    while (first > 0 && rows < MAX_TABLE_ROWS) {
      first--;
      fragments[first] = createAlertRows(pending[first], true, this.spares);
      rows += fragments[first].children.length;
    }
    this.groupedRows = null;
    const firstCell = this.tbody.firstElementChild && this.tbody.firstElementChild.firstElementChild;
    if (firstCell && firstCell.classList.contains('empty-state')) this.tbody.textContent = '';
    this.trimUnbuilt(rows);
    // The row on top before, which the rows in view stay in line with.
    const anchor = this.scrolled ? this.tbody.firstElementChild : null;
    const insertedRows = [];
    for (let i = first; i < pending.length; i++) {
      const inserted = Array.from(fragments[i].children);
      this.flash.mark(inserted);
      this.rowCache.set(pending[i], { signature: rowSignature(pending[i]), rows: inserted });
      this.tbody.insertBefore(fragments[i], this.tbody.firstChild);
      insertedRows.push(inserted);
    }
    this.trimRowCache();
    // The engine counts the body's children on every read of the count.
    for (let excess = this.tbody.childElementCount - MAX_TABLE_ROWS; excess > 0; excess--) {
      const last = this.tbody.lastElementChild;
      // A hidden row leaves with its share of the padding, and unmarked,
      // should a full render take it back from the cache.
      if (last.hasAttribute('data-deferred')) {
        last.removeAttribute('data-deferred');
        this.deferredHeight -= rowHeight(last);
      }
      last.remove();
    }
    // The new rows still in the body, in body order, the newest arrival's first.
    const fresh = insertedRows.reverse().flat().slice(0, MAX_TABLE_ROWS);
    if (!this.deferRowsBelowScreen(fresh)) this.setDeferredPadding();
    if (anchor !== null && anchor.parentNode === this.tbody) this.keepRowsInView(anchor);
  }

  // Scrolls down by the height of the rows put in above the anchor, the row
  // that was on top (one layout, read once the rows are in).
  keepRowsInView(anchor) {
    const above = anchor.getBoundingClientRect().top - this.tbody.firstElementChild.getBoundingClientRect().top;
    if (!(above > 0)) return;
    const box = this.container;
    const from = this.anchoredScroll !== null ? this.anchoredScroll : box.scrollTop;
    const to = from + above;
    box.scrollTop = Math.round(to);
    // Where the box could not go (its end), the aim is let go.
    this.scrollSet = box.scrollTop;
    this.anchoredScroll = this.scrollSet === Math.round(to) ? to : null;
  }

  drawAll(items, grouped) {
    // The items hold the arrivals not yet inserted, and the alerts not built yet.
    this.pendingArrivals = [];
    this.dropUnbuilt();
    this.flash.clear();
    if (items.length > 0 && grouped) {
      this.revealAllRows();
      this.drawGroups(items);
      return;
    }
    if (items.length === 0 || this.groupedRows) {
      this.revealAllRows();
      this.groupedRows = null;
      this.tbody.textContent = '';
    }
    if (items.length === 0) {
      this.tbody.appendChild(createEmptyStateRow());
      return;
    }
    const shown = Math.min(items.length, MAX_RENDERED_ALERTS);
    const built = this.builtAtOnce(items, shown);
    const rows = [];
    for (let i = 0; i < built; i++) {
      for (const row of this.fullRenderRows(items[i])) rows.push(row);
    }
    this.unbuilt = items.slice(built, shown);
    this.trimRowCache();
    this.placeRows(rows);
    this.releaseRows(this.replacedRows);
    this.replacedRows = [];
  }

  // How many of the first `shown` items a full render builds at once: all of
  // them, unless the alerts past the first screen whose rows cannot be
  // reused have more than REVEAL_CHUNK_ROWS rows; then those that fill the
  // first screen. Scrolled away from the top, all.
  builtAtOnce(items, shown) {
    if (this.scrolled) return shown;
    const onScreen = this.screenRows();
    let first = 0;
    for (let rows = 0; first < shown && rows < onScreen; first++) rows += alertRowCount(items[first]);
    let fresh = 0;
    for (let i = first; i < shown && fresh <= REVEAL_CHUNK_ROWS; i++) {
      const cached = this.rowCache.get(items[i]);
      if (cached === undefined || cached.signature !== rowSignature(items[i])) fresh += alertRowCount(items[i]);
    }
    return fresh > REVEAL_CHUNK_ROWS ? first : shown;
  }

  // Before `added` rows go in on top: the unbuilt alerts that they push past
  // the row limit are let go, from the last, without being built. When the
  // limit falls inside an alert, all the others are built, and the body is
  // trimmed row by row as it is without unbuilt alerts.
  trimUnbuilt(added) {
    if (this.unbuilt.length === 0) return;
    let excess = this.tbody.childElementCount + added - MAX_TABLE_ROWS;
    for (const alert of this.unbuilt) excess += alertRowCount(alert);
    while (excess > 0 && this.unbuilt.length > 0) {
      const count = alertRowCount(this.unbuilt[this.unbuilt.length - 1]);
      if (count > excess) break;
      this.unbuilt.pop();
      excess -= count;
    }
    if (excess > 0) this.buildAllRows();
  }

  dropUnbuilt() {
    if (this.unbuilt.length === 0) return;
    this.unbuilt = [];
    this.setDeferredPadding();
  }

  // Builds the rows of the next unbuilt alerts, REVEAL_CHUNK_ROWS rows or a
  // few more (an alert's rows go together), at the body's end.
  buildNextRows() {
    const fragment = document.createDocumentFragment();
    let taken = 0;
    for (let rows = 0; taken < this.unbuilt.length && rows < REVEAL_CHUNK_ROWS; taken++) {
      for (const row of this.fullRenderRows(this.unbuilt[taken])) {
        fragment.appendChild(row);
        rows++;
      }
    }
    this.unbuilt = this.unbuilt.slice(taken);
    this.trimRowCache();
    this.tbody.appendChild(fragment);
  }

  // Builds the rows of every unbuilt alert at the body's end, deferred (shown
  // over the next frames after the rows deferred before them).
  buildAllRows() {
    if (this.unbuilt.length === 0) return;
    const rows = [];
    for (const alert of this.unbuilt) {
      for (const row of this.fullRenderRows(alert)) rows.push(row);
    }
    this.unbuilt = [];
    this.trimRowCache();
    const fragment = document.createDocumentFragment();
    for (const row of rows) {
      row.setAttribute('data-deferred', '');
      this.deferredHeight += rowHeight(row);
      fragment.appendChild(row);
    }
    this.tbody.appendChild(fragment);
    this.deferredRows = this.deferredRows.slice(this.deferredNext).concat(rows);
    this.deferredNext = 0;
    this.setDeferredPadding();
    if (this.revealFrame === null) this.revealFrame = requestAnimationFrame(() => this.revealNextRows());
  }

  // Makes the body hold the given rows in their order: rows already in it
  // stay (moved only where the order changed), the others go. Rows put in
  // past the first screen are deferred when they are many; rows still
  // deferred stay so unless they come onto the first screen.
  placeRows(rows) {
    const wanted = new Set(rows);
    for (let row = this.tbody.firstElementChild; row !== null;) {
      const next = row.nextElementSibling;
      if (!wanted.has(row)) {
        row.removeAttribute('data-deferred');
        row.remove();
      }
      row = next;
    }
    const onScreen = this.scrolled ? Infinity : this.screenRows();
    const putIn = [];
    let cursor = this.tbody.firstElementChild;
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      if (row === cursor) {
        cursor = row.nextElementSibling;
      } else {
        this.tbody.insertBefore(row, cursor);
        if (i >= onScreen) putIn.push(row);
      }
      if (i < onScreen) row.removeAttribute('data-deferred');
    }
    // Rows put in past the first screen are deferred only when they are
    // many: a few (those of the alerts that a news context changed) cost
    // less laid out at once than the frames that would show them.
    if (putIn.length > REVEAL_CHUNK_ROWS) for (const row of putIn) row.setAttribute('data-deferred', '');
    const deferred = [];
    for (let i = onScreen; i < rows.length; i++) if (rows[i].hasAttribute('data-deferred')) deferred.push(rows[i]);
    this.deferredRows = deferred;
    this.deferredNext = 0;
    this.deferredHeight = 0;
    for (const row of deferred) this.deferredHeight += rowHeight(row);
    this.setDeferredPadding();
    const waiting = deferred.length > 0 || this.unbuilt.length > 0;
    if (!waiting && this.revealFrame !== null) {
      cancelAnimationFrame(this.revealFrame);
      this.revealFrame = null;
    }
    if (waiting && this.revealFrame === null) this.revealFrame = requestAnimationFrame(() => this.revealNextRows());
  }

  clear() {
    this.pendingArrivals = [];
    this.dropUnbuilt();
    this.revealAllRows();
    this.flash.clear();
    this.rowCache.clear();
    this.spares.clear();
    this.replacedRows = [];
    this.groupedRows = null;
    this.tbody.textContent = '';
    this.tbody.appendChild(createEmptyStateRow());
  }

  // The rows of one alert for a full render (without the arrival mark: the
  // flash was cleared before).
  fullRenderRows(alert) {
    const signature = rowSignature(alert);
    const cached = this.rowCache.get(alert);
    this.rowCache.delete(alert);
    let rows;
    if (cached !== undefined && cached.signature === signature) {
      rows = cached.rows;
    } else {
      // The rows it replaces are drawn over once out of the body.
      if (cached !== undefined) for (const row of cached.rows) this.replacedRows.push(row);
      rows = Array.from(createAlertRows(alert, false, this.spares).children);
    }
    this.rowCache.set(alert, { signature, rows });
    return rows;
  }

  trimRowCache() {
    let excess = this.rowCache.size - ROW_CACHE_ALERTS;
    for (const [alert, entry] of this.rowCache) {
      if (excess-- <= 0) break;
      this.rowCache.delete(alert);
      this.releaseRows(entry.rows);
    }
  }

  // Gives rows that nothing holds any more to be drawn over: those out of the
  // body, while no deferred rows wait to be shown (the list of those may
  // still hold a row trimmed from the body).
  releaseRows(rows) {
    if (this.deferredNext < this.deferredRows.length) return;
    for (const row of rows) this.spares.give(row);
  }

  drawGroups(groups) {
    const previous = this.groupedRows || new Map();
    if (!this.groupedRows) this.tbody.textContent = '';
    const shown = Math.min(groups.length, MAX_RENDERED_ALERTS);
    const wanted = [];
    const kept = new Set();
    for (let i = 0; i < shown; i++) {
      const group = groups[i];
      const key = groupKeyOf(group.alert);
      const signature = groupSignature(group, state.expandedGroups.has(key));
      const entry = previous.get(key);
      const reuse = entry !== undefined && entry.signature === signature && entry.rows[0].parentNode === this.tbody;
      if (reuse) kept.add(key);
      wanted.push({ group, key, signature, entry: reuse ? entry : null });
    }
    // The rows of the groups that go are drawn over from the next render on.
    const gone = [];
    for (const [key, entry] of previous) {
      if (kept.has(key)) continue;
      for (const row of entry.rows) {
        row.remove();
        gone.push(row);
      }
    }
    const next = new Map();
    let cursor = this.tbody.firstChild;
    for (const item of wanted) {
      let entry = item.entry;
      if (entry) {
        if (entry.rows[0] === cursor) {
          cursor = entry.rows[entry.rows.length - 1].nextSibling;
        } else {
          for (const row of entry.rows) this.tbody.insertBefore(row, cursor);
        }
      } else {
        const fragment = createGroupedAlertRows(item.group.alert, item.group.count, item.group.all, false, this.spares);
        entry = { signature: item.signature, rows: Array.from(fragment.children) };
        this.tbody.insertBefore(fragment, cursor);
      }
      next.set(item.key, entry);
    }
    this.groupedRows = next;
    this.releaseRows(gone);
  }

  // The most rows one screen can show: the window's height (read without a
  // layout) in rows of the lowest height, plus one cut at the bottom.
  screenRows() {
    return Math.ceil(window.innerHeight / MIN_ROW_HEIGHT) + 1;
  }

  // Written only when it changes: every write of the body's style has its
  // style worked out again.
  setDeferredPadding() {
    let height = this.deferredHeight;
    for (const alert of this.unbuilt) height += alertHeight(alert);
    const padding = height > 0 ? `${height}px` : '';
    if (this.tbody.style.paddingBottom !== padding) this.tbody.style.paddingBottom = padding;
  }

  // Builds every unbuilt alert's rows, shows every row still deferred and
  // forgets them.
  revealAllRows() {
    this.buildAllRows();
    if (this.revealFrame !== null) {
      cancelAnimationFrame(this.revealFrame);
      this.revealFrame = null;
    }
    for (let i = this.deferredNext; i < this.deferredRows.length; i++) this.deferredRows[i].removeAttribute('data-deferred');
    this.deferredRows = [];
    this.deferredNext = 0;
    if (this.deferredHeight > 0) {
      this.deferredHeight = 0;
      this.setDeferredPadding();
    }
  }

  // One frame's share: the next deferred rows, or once none is left, the
  // next unbuilt alerts' rows.
  revealNextRows() {
    this.revealFrame = null;
    if (this.deferredNext < this.deferredRows.length) this.showNextDeferredRows();
    else this.buildNextRows();
    if (this.deferredNext < this.deferredRows.length || this.unbuilt.length > 0) {
      this.revealFrame = requestAnimationFrame(() => this.revealNextRows());
    }
    this.setDeferredPadding();
  }

  showNextDeferredRows() {
    const end = Math.min(this.deferredRows.length, this.deferredNext + REVEAL_CHUNK_ROWS);
    for (let i = this.deferredNext; i < end; i++) {
      const row = this.deferredRows[i];
      // Trimmed from the body meanwhile (and unmarked then): nothing to show.
      if (!row.hasAttribute('data-deferred')) continue;
      row.removeAttribute('data-deferred');
      this.deferredHeight -= rowHeight(row);
    }
    this.deferredNext = end;
    if (end >= this.deferredRows.length) {
      this.deferredRows = [];
      this.deferredNext = 0;
      this.deferredHeight = 0;
    }
  }

  // Marks the rows (of the arrivals of one frame, top first) past the first
  // screen as deferred and starts showing them; false
  // when none are past it.
  deferRowsBelowScreen(rows) {
    const onScreen = this.scrolled ? rows.length : this.screenRows();
    if (rows.length <= onScreen) return false;
    this.deferRows(rows.slice(onScreen));
    return true;
  }

  // Hides rows of the body (adjacent, top first), which are shown before the
  // rows still hidden below them, and starts showing them.
  deferRows(rows) {
    for (const row of rows) {
      row.setAttribute('data-deferred', '');
      this.deferredHeight += rowHeight(row);
    }
    // Of the rows still waiting, those trimmed from the body meanwhile
    // (unmarked then) are let go.
    const waiting = this.deferredRows.slice(this.deferredNext).filter((row) => row.hasAttribute('data-deferred'));
    this.deferredRows = rows.concat(waiting);
    this.deferredNext = 0;
    this.setDeferredPadding();
    if (this.revealFrame === null) this.revealFrame = requestAnimationFrame(() => this.revealNextRows());
  }
}
