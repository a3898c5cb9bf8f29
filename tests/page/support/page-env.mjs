// Environment of the unit tests of the page's modules: a jsdom window holding
// index.html (its scripts not run) installed as the global window and
// document, with a recording host object, animation frames and the page clock
// under the test's control. Import this module before any page module: the
// modules look up their elements and the host object when they load.
//
//   import { env } from '../support/page-env.mjs';
//   const { createAlertRows } = await import('../../../ui/page/rows.js');
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import jsdom from 'jsdom';
import framesModule from './frames.js';
import { MAX_SHOWN_TEXT } from '../../../ui/page/format.js';

const { createFrames } = framesModule;

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '..', '..', '..', 'ui');
export const PAGE_DIR = path.join(UI_DIR, 'page');

process.env.TZ = process.env.TZ || 'UTC';

const dom = new jsdom.JSDOM(fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8'), {
  url: 'http://localhost/',
  runScripts: 'outside-only',
});
const window = dom.window;

const frames = createFrames();
const clock = { now: 1000 };
const calls = [];
const answers = {};
const handlers = new Map();

window.__HOST__ = {
  core: {
    // An answer is a value, a function of the arguments giving a value or a
    // promise, or { reject: text }. The arguments are recorded as the bridge
    // carries them: as JSON (NaN becomes null).
    invoke(name, args) {
      calls.push({ name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      if (!Object.prototype.hasOwnProperty.call(answers, name)) return Promise.reject(`unknown command ${name}`);
      const answer = answers[name];
      if (typeof answer === 'function') return Promise.resolve().then(() => answer(args));
      if (answer && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
      return Promise.resolve(answer);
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
globalThis.requestAnimationFrame = frames.request;
globalThis.cancelAnimationFrame = frames.cancel;
Object.defineProperty(globalThis, 'performance', { configurable: true, value: { now: () => clock.now } });

export const env = {
  window,
  document: window.document,
  clock,
  // Commands called through the host object, and the answers to give.
  calls,
  answers,
  pendingFrames: () => frames.pending(),
  runFrames: () => frames.run(clock.now),
  // Runs fn with console output recorded: [{ level, text }]. When fn gives a
  // promise, the output is recorded until it settles and the lines come as a
  // promise.
  captureConsole(fn) {
    const lines = [];
    const saved = {};
    for (const level of ['log', 'warn', 'error']) {
      saved[level] = console[level];
      console[level] = (...args) => lines.push({ level, text: args.map(String).join(' ') });
    }
    const restore = () => Object.assign(console, saved);
    let result;
    try {
      result = fn();
    } catch (error) {
      restore();
      throw error;
    }
    if (result && typeof result.then === 'function') {
      return result.then(() => { restore(); return lines; }, (error) => { restore(); throw error; });
    }
    restore();
    return lines;
  },
};

export { makeAlert, ago } from './sample-alert.js';

// A text of 100,000 characters from a peer, longer than the page draws.
export const LONG_TEXT = 'x'.repeat(99999) + 'Z';
// The most characters that one text node or tooltip may show when a peer's
// text in it is cut: the cut text ("..." included) with a few characters of
// the page's own around it (a caption such as "Failed to load content: ").
export const LONGEST_CUT_SHOWN = MAX_SHOWN_TEXT + 3 + 40;

// The longest text that the node shows: of its text nodes and of the tooltips
// (title attributes) of its elements.
export function longestShownText(node) {
  let longest = 0;
  const walker = node.ownerDocument.createTreeWalker(node, 0x5 /* elements and texts */);
  for (let each = walker.currentNode; each; each = walker.nextNode()) {
    const text = each.nodeType === 3 ? each.nodeValue : each.getAttribute('title') ?? '';
    longest = Math.max(longest, text.length);
  }
  return longest;
}
