// Keys of one held alert, each worked out once per alert object: a full
// render of many held alerts sorts by time and groups every alert, and
// parsing the time text or building the key text anew each time is a good
// part of that. The memos are keyed weakly by the alert object, so they never
// need dropping.

import { parseTime } from './format.js';

const arrivalTimes = new WeakMap();
const groupKeys = new WeakMap();

// The alert's timestamp in milliseconds, 0 when it does not parse; the
// timestamp of a held alert never changes.
export function alertTime(alert) {
  let time = arrivalTimes.get(alert);
  if (time === undefined) {
    time = parseTime(alert.timestamp);
    if (!Number.isFinite(time)) time = 0;
    arrivalTimes.set(alert, time);
  }
  return time;
}

// The group of the grouped view: symbol and kind. A kept key is used only
// while the alert's symbol and kind are the ones it was built from.
export function groupKeyOf(alert) {
  const kept = groupKeys.get(alert);
  if (kept !== undefined && kept.symbol === alert.symbol && kept.type === alert.alert_type) return kept.key;
  const key = `${alert.symbol}:${alert.alert_type}`;
  groupKeys.set(alert, { symbol: alert.symbol, type: alert.alert_type, key });
  return key;
}
