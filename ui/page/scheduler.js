// Render scheduler: redraws asked for by back-end events are folded into one
// per animation frame. Each page area registers the work of its section;
// sections run in a fixed order, each only when it was asked for since the
// last frame. Redraws caused by the user's own actions run at once: an area
// calls its own render functions, and asks for another area's section with
// renderNow, which leaves the frame's requests as they are. This is how the
// areas redraw each other without importing each other.
//
//   registerSection(name, render, now)  the area's redraw of its section; now,
//                                       when given, is the redraw run at once
//   scheduleRender(...names)            asks for the named sections at the next frame
//   renderNow(...names)                 runs the named sections at once, in the order given
//   atNextFrame(task)                   runs task once in the next frame, after the sections
//   everyFrame(hook)                    runs hook at the start of every frame the scheduler draws
//
// Everything a frame changes is written in its one callback, so the engine
// recomputes styles and lays the page out once for the frame.

const SECTION_ORDER = ['symbols', 'stats', 'alerts', 'news', 'patterns'];
const SLOW_FLUSH_MS = 50;

const _renderDirty = { alerts: false, symbols: false, stats: false, news: false, patterns: false };
const _sections = new Map();
const _immediate = new Map();
const _frameTasks = [];
const _frameHooks = [];
let _renderRafId = null;

export function registerSection(name, render, now = render) {
  if (!Object.prototype.hasOwnProperty.call(_renderDirty, name)) throw new Error(`unknown render section ${name}`);
  _sections.set(name, render);
  _immediate.set(name, now);
}

export function scheduleRender(...sections) {
  for (const section of sections) {
    if (Object.prototype.hasOwnProperty.call(_renderDirty, section)) _renderDirty[section] = true;
  }
  _requestFrame();
}

// A task asked for again before its frame runs once.
export function atNextFrame(task) {
  if (!_frameTasks.includes(task)) _frameTasks.push(task);
  _requestFrame();
}

export function everyFrame(hook) {
  _frameHooks.push(hook);
}

function _requestFrame() {
  if (_renderRafId !== null) return;
  _renderRafId = requestAnimationFrame(_flushRenders);
}

// In the order given; a section that no area registered is skipped.
export function renderNow(...sections) {
  for (const name of sections) {
    const render = _immediate.get(name);
    if (render) render();
  }
}

function _flushRenders() {
  // A schedule made during the flush asks for a fresh frame.
  _renderRafId = null;
  const started = performance.now();
  const handled = [];
  for (const hook of _frameHooks) hook();
  for (const name of SECTION_ORDER) {
    if (!_renderDirty[name]) continue;
    _renderDirty[name] = false;
    handled.push(name);
    const render = _sections.get(name);
    if (render) render();
  }
  for (const task of _frameTasks.splice(0)) task();
  const total = performance.now() - started;
  if (total > SLOW_FLUSH_MS) {
    console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms [${handled.join(',')}]`);
  }
}
