// Diagnostics in the web view's console: every 10 s the number of back-end
// events handled, and a warning whenever the page's thread was blocked for
// more than half a second. Neither interval is ever stopped.

let _diagEventCount = 0;
// The page clock when this script loaded: the first report and the first
// heartbeat measure from it.
let _diagLastReport = performance.now();
let _diagLastHeartbeat = _diagLastReport;

// Every handler of a back-end event that the report counts calls this once.
export function countEvent() {
  _diagEventCount++;
}

// describe() gives { alerts, rows }: held alerts and rows in the table body.
function _diagReport(describe) {
  const now = performance.now();
  const seconds = (now - _diagLastReport) / 1000;
  if (_diagEventCount > 0) {
    const rate = seconds > 0 ? _diagEventCount / seconds : 0;
    const { alerts, rows } = describe();
    console.log(`[DIAG] ${_diagEventCount} events in ${seconds.toFixed(1)}s (${rate.toFixed(1)}/s) | alerts: ${alerts} | DOM rows: ${rows}`);
  }
  _diagEventCount = 0;
  _diagLastReport = now;
}

function _diagHeartbeat() {
  const now = performance.now();
  const gap = now - _diagLastHeartbeat;
  if (gap > 500) {
    console.warn(`[DIAG] JS thread was blocked for ${Math.round(gap)}ms`);
  }
  _diagLastHeartbeat = now;
}

export function startDiagnostics(describe) {
  setInterval(() => _diagReport(describe), 10000);
  setInterval(_diagHeartbeat, 200);
}
