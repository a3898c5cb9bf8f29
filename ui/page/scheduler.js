// Render scheduler: redraws asked for by back-end events are folded into one
// per animation frame. Each page area registers the work of its section;
// sections run in a fixed order, each only when it was asked for since the
// last frame. Redraws caused by the user's own actions call the area's render
// functions at once and leave the scheduler alone.
//
//   registerSection(name, render)  the area's redraw of its section
//   scheduleRender(...names)       asks for the named sections at the next frame

const SECTION_ORDER = ['symbols', 'stats', 'alerts', 'news', 'patterns'];
const SLOW_FLUSH_MS = 50;

const _renderDirty = { alerts: false, symbols: false, stats: false, news: false, patterns: false };
const _sections = new Map();
let _renderRafId = null;

export function registerSection(name, render) {
  if (!Object.prototype.hasOwnProperty.call(_renderDirty, name)) throw new Error(`unknown render section ${name}`);
  _sections.set(name, render);
}

export function scheduleRender(...sections) {
  for (const section of sections) {
    if (Object.prototype.hasOwnProperty.call(_renderDirty, section)) _renderDirty[section] = true;
  }
  if (_renderRafId !== null) return;
  _renderRafId = requestAnimationFrame(_flushRenders);
}

function _flushRenders() {
  // A schedule made during the flush asks for a fresh frame.
  _renderRafId = null;
  const started = performance.now();
  const handled = [];
  for (const name of SECTION_ORDER) {
    if (!_renderDirty[name]) continue;
    _renderDirty[name] = false;
    handled.push(name);
    const render = _sections.get(name);
    if (render) render();
  }
  const total = performance.now() - started;
  if (total > SLOW_FLUSH_MS) {
    console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms [${handled.join(',')}]`);
  }
}
