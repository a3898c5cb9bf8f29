// Environment of the unit tests of the page's modules: a jsdom window holding
// index.html (its scripts not run) installed as the global window and
// document, with a recording host object, animation frames and the page clock
// under the test's control. Import this module before any page module: the
// modules look up their elements and the host object when they load.
//
//   import { env } from './page-env.mjs';
//   const { createAlertRows } = await import('../../ui/page/rows.js');
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import jsdom from 'jsdom';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '..', '..', 'ui');
export const PAGE_DIR = path.join(UI_DIR, 'page');

process.env.TZ = process.env.TZ || 'UTC';

const dom = new jsdom.JSDOM(fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8'), {
  url: 'http://localhost/',
  runScripts: 'outside-only',
});
const window = dom.window;

const frames = [];
let frameId = 0;
const clock = { now: 1000 };
const calls = [];
const answers = {};
const handlers = new Map();

window.__HOST__ = {
  core: {
    invoke(name, args) {
      calls.push({ name, args });
      if (!Object.prototype.hasOwnProperty.call(answers, name)) return Promise.reject(`unknown command ${name}`);
      return Promise.resolve(answers[name]);
    },
  },
  event: {
    listen(name, handler) {
      handlers.set(name, handler);
      return Promise.resolve(() => {});
    },
  },
};

globalThis.window = window;
globalThis.document = window.document;
globalThis.requestAnimationFrame = (callback) => {
  frameId += 1;
  frames.push({ id: frameId, callback });
  return frameId;
};
globalThis.cancelAnimationFrame = (id) => {
  const index = frames.findIndex((frame) => frame.id === id);
  if (index >= 0) frames.splice(index, 1);
};
Object.defineProperty(globalThis, 'performance', { configurable: true, value: { now: () => clock.now } });

export const env = {
  window,
  document: window.document,
  clock,
  // Commands called through the host object, and the answers to give.
  calls,
  answers,
  pendingFrames: () => frames.length,
  runFrames() {
    const due = frames.splice(0, frames.length);
    for (const frame of due) frame.callback(clock.now);
    return due.length;
  },
  // Runs fn with console output recorded: [{ level, text }].
  captureConsole(fn) {
    const lines = [];
    const saved = {};
    for (const level of ['log', 'warn', 'error']) {
      saved[level] = console[level];
      console[level] = (...args) => lines.push({ level, text: args.map(String).join(' ') });
    }
    try {
      fn();
    } finally {
      Object.assign(console, saved);
    }
    return lines;
  },
};

// A complete alert record as the back end serialises it.
let serial = 0;
export function makeAlert(overrides = {}) {
  serial += 1;
  return Object.assign({
    timestamp: new Date(Date.now() - 1000).toISOString(),
    bar_timestamp: null,
    symbol: 'ABCD',
    alert_type: 'hod_break',
    alert_type_code: 'H',
    alert_type_display: 'HOD Break',
    price: 4.25,
    move_amount: 0.4,
    move_percent: 10.4,
    volume: 125000,
    volume_display: '125K',
    volume_ratio: 1.5,
    tier: 'B',
    tier_display: 'B',
    details: `detail ${serial}`,
    country: null,
    float_display: null,
    float_shares: null,
    short_percent: null,
    reverse_split_date: null,
    market_cap_display: null,
    company_name: null,
    sector: null,
    industry: null,
    data_source: null,
    recommendation: 'CAUTION',
    confidence_score: 0.5,
    historical_win_rate: null,
    sample_size: null,
    reasoning: [],
    has_breaking_news: false,
  }, overrides);
}

export function ago(ms) {
  return new Date(Date.now() - ms).toISOString();
}
