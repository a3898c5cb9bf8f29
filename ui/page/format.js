// Formatting shared by the page areas: kind captions, times and dates, fixed
// decimals, short numbers, the bound on a shown text, the text of a failure,
// and the markup escape for code that builds markup from a text.

export const ALERT_TYPES = {
  hod_break: ['HOD Break', 'type-hod'],
  lod_break: ['LOD Break', 'type-lod'],
  volume_acceleration: ['Vol Accel', 'type-vol'],
  top_reversal: ['Top Rev', 'type-top'],
  bottom_reversal: ['Bot Rev', 'type-bot'],
  squeeze: ['Squeeze', 'type-sq'],
  micro_squeeze: ['μSQZ', 'type-msq'],
  open_momentum: ['OM', 'type-om'],
};

// The eight alert kinds, in their order of declaration.
export const KNOWN_TYPES = new Set(Object.keys(ALERT_TYPES));

// The most characters of any one text from a peer (the back end, the feeds,
// the server) that the page draws: a cell, a tooltip, a pane item, a
// dossier value, an article summary. Nothing bounds a field below the feed's
// frame limit, and a text of some hundred thousand characters in every row
// stalls the page for seconds when it is laid out; the full text stays in
// the held record.
export const MAX_SHOWN_TEXT = 2000;

// The text as the page shows it: its first MAX_SHOWN_TEXT characters
// followed by "..." when it is longer (never cutting a character of two
// code units in half). A value that is not a text is shown as String shows it.
export function clipText(value) {
  const text = typeof value === 'string' ? value : String(value);
  if (text.length <= MAX_SHOWN_TEXT) return text;
  let end = MAX_SHOWN_TEXT;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return `${text.slice(0, end)}...`;
}

export function isPresent(value) {
  return value !== null && value !== undefined;
}

export function isNonEmptyText(value) {
  return isPresent(value) && value !== '';
}

// A text as the page shows it, or "-" when there is none.
export function textOrDash(value) {
  return isNonEmptyText(value) ? clipText(value) : '-';
}

// Milliseconds of a date-time text; NaN for a missing or unreadable one.
export function parseTime(text) {
  if (text === null || text === undefined || text === '') return NaN;
  return Date.parse(text);
}

export function pad2(n) {
  return n < 10 ? `0${n}` : String(n);
}

// A number with fixed decimals; a value that is not a finite number shows "-".
export function fixed(value, decimals) {
  const n = typeof value === 'number' ? value : Number.NaN;
  return Number.isFinite(n) ? n.toFixed(decimals) : '-';
}

// "1.50M" and the like: two decimals from a million up, one from a thousand
// up; smaller (and negative) numbers in the locale's form.
export function formatNumber(n) {
  if (n === null || n === undefined) return '-';
  if (n >= 1e9) return `${(n / 1e9).toFixed(2)}B`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(2)}M`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(1)}K`;
  return n.toLocaleString();
}

// Caption and badge class of an alert kind; another kind shows as its own
// text in a plain badge.
export function formatAlertType(type) {
  const known = Object.prototype.hasOwnProperty.call(ALERT_TYPES, type) ? ALERT_TYPES[type] : null;
  if (known) return { text: known[0], className: known[1] };
  return { text: clipText(type ?? ''), className: '' };
}

// Hours are padded by hand on a 0-23 clock: some engines' 24-hour formats
// read "24" at midnight.
export function formatTime(timestamp) {
  const date = new Date(parseTime(timestamp));
  if (Number.isNaN(date.getTime())) return '';
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

export function formatDateTime(timestamp) {
  const date = new Date(parseTime(timestamp));
  if (Number.isNaN(date.getTime())) return '';
  const year = String(date.getFullYear()).padStart(4, '0');
  return `${year}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
    `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

// The text of a failure: a rejected command's error text (the host rejects
// with the back end's text), or the message of an error the page's own code
// threw; anything else as String shows it.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// For code that has to build markup from a text; never used for attribute values.
export function escapeHtml(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\u00a0/g, '&nbsp;');
}
