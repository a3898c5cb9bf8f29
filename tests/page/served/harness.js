// Loads the page into jsdom as the window serves it, with a recording host
// object in place of the web-view shell: index.html is parsed without running
// its scripts, then the bundled main.js (the build's, or bundled here from
// ui/page/ when the tests run without a build) runs in the window's context.
// With the option shellHost, the page gets the shell's own host object (the
// script of ui/bridge/host_script.js) over a stand-in for the shell's message
// channel that answers from the same recording host, and events come in the
// shell's batches (page.deliver).
// Animation frames, intervals and the page clock are under the test's
// control. Tests read the page through its document, its console and the
// host's record of calls, never through the script's own names.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { execFileSync } = require('node:child_process');
const { JSDOM, VirtualConsole } = require('jsdom');
const { createFrames } = require('../support/frames');
const { makeAlert } = require('../support/sample-alert');

process.env.TZ = process.env.TZ || 'UTC';

const UI_DIR = path.resolve(__dirname, '..', '..', '..', 'ui');
const INDEX_HTML = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');

// The served bundle (TALLYVANE_PAGE_BUNDLE, set by the test registration), or
// the same esbuild command's output for the sources as they are.
function pageBundle() {
  const built = process.env.TALLYVANE_PAGE_BUNDLE;
  if (built) return fs.readFileSync(built, 'utf8');
  return execFileSync('esbuild', [path.join(UI_DIR, 'page', 'main.js'), '--bundle', '--format=esm', '--target=es2020',
    '--main-fields=module,main', '--log-level=warning'], { encoding: 'utf8', env: Object.assign({ NODE_PATH: '/usr/share/nodejs' }, process.env) });
}

const MAIN_JS = pageBundle();

// The shell's host object script, which the build embeds in the program.
const HOST_SCRIPT_PATH = path.join(UI_DIR, 'bridge', 'host_script.js');
const HOST_SCRIPT = new vm.Script(fs.readFileSync(HOST_SCRIPT_PATH, 'utf8'), { filename: HOST_SCRIPT_PATH });
// What ends each field of an event batch of the shell.
const FIELD_END = '\u001f';

// One batch as the shell sends it: events are [name, payload JSON text].
function batchText(events) {
  return events.map(([name, payload]) => `${name}${FIELD_END}${payload}${FIELD_END}`).join('');
}

// The shell's message channel, answering from the recording host: listen
// and unlisten at once (recorded as the recording host does), commands
// through its invoke. Replies are the shell's {"ok"} / {"error"} texts, each
// carried as the message of a rejection, as the view delivers the shell's
// error-message replies.
function shellChannel(host) {
  return {
    postMessage(message) {
      let name;
      let eventName;
      let payload;
      if (typeof message === 'string') {
        const parts = message.slice(1).split('\0');
        [name, eventName, payload] = parts;
      } else {
        [name, , payload, eventName] = message;
      }
      const reply = (text) => Promise.reject(new Error(text));
      // { viewRejects: value }: the view itself rejects the call with value.
      const answer = host.answers[name];
      if (answer && typeof answer === 'object' && 'viewRejects' in answer) return Promise.reject(answer.viewRejects);
      if (name === 'plugin:event|listen' || name === 'plugin:event|unlisten') {
        if (name === 'plugin:event|listen') host.calls.push({ kind: 'listen', name: eventName });
        return reply('{"ok":null}');
      }
      return host.core.invoke(name, payload ? JSON.parse(payload) : undefined).then(
        (value) => reply(JSON.stringify({ ok: value === undefined ? null : value })),
        (error) => reply(JSON.stringify({ error: String(error) })),
      );
    },
  };
}
// The bundle is a module without imports or exports; run as a script it
// keeps a module's strict mode.
const MAIN_SCRIPT = new vm.Script(`'use strict';\n${MAIN_JS}`, { filename: 'main.js' });

const DEFAULT_ANSWERS = {
  get_version: '0.9.139 (35d06695)',
  get_alerts: [],
  get_connection_status: { connected: true, protocol: 'WebSocket' },
  get_pattern_connection_status: false,
  get_news_connection_status: false,
};

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// answers: command name -> value, or function(args) giving a value or a
// promise, or { reject: text } (or, through the shell host only,
// { viewRejects: value }: the view's own rejection of the message). A command without an answer is rejected the
// way the shell rejects a name the back end does not know.
function createHost(answers) {
  const host = {
    calls: [],
    handlers: new Map(),
    answers,
    core: {
      invoke(name, args) {
        host.calls.push({ kind: 'invoke', name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
        if (!Object.prototype.hasOwnProperty.call(host.answers, name)) {
          return Promise.reject(`unknown command ${name}`);
        }
        const answer = host.answers[name];
        if (typeof answer === 'function') {
          return Promise.resolve().then(() => answer(args));
        }
        if (answer && typeof answer === 'object' && 'reject' in answer) {
          return Promise.reject(answer.reject);
        }
        return Promise.resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
      },
    },
    event: {
      listen(name, handler) {
        host.calls.push({ kind: 'listen', name });
        host.handlers.set(name, handler);
        if (host.listenResult) return host.listenResult(name);
        return Promise.resolve(() => {});
      },
    },
    // One event, as one task of the page: awaiting the answer lets the task's
    // microtasks run. What it draws waits for the next frame (runFrames).
    emit(name, payload) {
      const handler = host.handlers.get(name);
      if (!handler) throw new Error(`no subscription for ${name}`);
      handler({ payload: JSON.parse(JSON.stringify(payload === undefined ? null : payload)) });
      return Promise.resolve();
    },
    invoked(name) {
      return host.calls.filter((call) => call.kind === 'invoke' && call.name === name);
    },
  };
  return host;
}

async function settle(rounds = 3) {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// Opens the page. Returns the window, document, host, the console lines and
// helpers to run frames, fire intervals and move the page clock.
async function openPage(options = {}) {
  const answers = Object.assign({}, DEFAULT_ANSWERS, options.answers || {});
  const logs = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error']) {
    virtualConsole.on(level, (...args) => logs.push({ level, text: args.map(formatArg).join(' ') }));
  }
  const scriptErrors = [];
  virtualConsole.on('jsdomError', (error) => scriptErrors.push(error));

  const dom = new JSDOM(INDEX_HTML, {
    url: 'http://localhost/',
    runScripts: 'outside-only',
    pretendToBeVisual: false,
    virtualConsole,
  });
  const window = dom.window;
  const host = createHost(answers);
  if (options.shellHost) {
    window.webkit = { messageHandlers: { __host_ipc__: shellChannel(host) } };
    HOST_SCRIPT.runInContext(dom.getInternalVMContext());
    // One event alone is a batch of one.
    host.emit = (name, payload) => window.__HOST_EVENTS__(batchText([[name, JSON.stringify(payload === undefined ? null : payload)]]));
  } else {
    window.__HOST__ = host;
  }
  if (options.hostSetup) options.hostSetup(host);

  // Animation frames run only when the test asks for them.
  const frames = createFrames();
  window.requestAnimationFrame = frames.request;
  window.cancelAnimationFrame = frames.cancel;

  // Intervals are recorded, not scheduled.
  const intervals = [];
  window.setInterval = (callback, ms) => {
    intervals.push({ callback, ms });
    return intervals.length;
  };
  window.clearInterval = () => {};

  // The page clock (performance.now) is a plain number the test moves.
  const clock = { now: 1000 };
  Object.defineProperty(window, 'performance', {
    configurable: true,
    value: { now: () => clock.now },
  });

  // Facilities jsdom lacks. The audio context records each tone the page
  // starts: its frequency, wave form and the gain's first value.
  const tones = [];
  window.AudioContext = class {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
    }
    resume() { return Promise.resolve(); }
    createOscillator() {
      const tone = { frequency: null, type: null, gain: null };
      tones.push(tone);
      return {
        frequency: { set value(v) { tone.frequency = v; }, setValueAtTime(v) { tone.frequency = v; } },
        set type(v) { tone.type = v; },
        connect() {},
        start() {},
        stop() {},
      };
    }
    createGain() {
      const tone = tones[tones.length - 1];
      const first = (v) => { if (tone && tone.gain === null) tone.gain = v; };
      return {
        gain: { set value(v) { first(v); }, setValueAtTime: first, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} },
        connect() {},
      };
    }
  };
  window.webkitAudioContext = window.AudioContext;
  window.Element.prototype.scrollIntoView = function scrollIntoView() {};
  const clipboardWrites = [];
  Object.defineProperty(window.navigator, 'clipboard', {
    configurable: true,
    value: { writeText: (text) => { clipboardWrites.push(text); return Promise.resolve(); } },
  });
  window.alert = () => {};
  if (options.windowSetup) options.windowSetup(window);

  const context = dom.getInternalVMContext();
  MAIN_SCRIPT.runInContext(context);
  if (options.settle !== false) await settle();

  const page = {
    dom,
    window,
    document: window.document,
    host,
    logs,
    scriptErrors,
    clock,
    intervals,
    clipboardWrites,
    tones,
    pendingFrames() {
      return frames.pending();
    },
    runFrames() {
      return frames.run(clock.now);
    },
    fireIntervals(ms) {
      for (const interval of intervals) {
        if (interval.ms === ms) interval.callback();
      }
    },
    // Hands one batch of events to the shell's host object (shellHost):
    // [name, payload JSON text] each. A batch is one task of the page, as an
    // event is (see emit).
    deliver(events) {
      window.__HOST_EVENTS__(batchText(events));
      return Promise.resolve();
    },
    logged(level, prefix) {
      return logs.filter((line) => line.level === level && line.text.startsWith(prefix));
    },
    rows() {
      return Array.from(window.document.querySelectorAll('#alert-tbody > tr'));
    },
    firstRows() {
      return Array.from(window.document.querySelectorAll('#alert-tbody > tr.alert-row-1'));
    },
    close() {
      window.close();
    },
  };
  return page;
}

function formatArg(arg) {
  if (typeof arg === 'string') return arg;
  try {
    return JSON.stringify(arg);
  } catch {
    return String(arg);
  }
}

module.exports = { openPage, makeAlert, settle, deferred, MAIN_JS };
