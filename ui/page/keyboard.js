// The keyboard shortcuts, the resizing of the bottom panes and the start-up
// tip. What a shortcut does in another area goes through hooks, which the
// page's entry (core.js) connects.

import { $ } from './dom.js';
import { invoke } from './host.js';
import { saveChange } from './settings-record.js';
import { state } from './state.js';

// Set by the entry; until then the shortcuts of other areas do nothing.
export const hooks = {
  togglePause: () => {},
  toggleGrouping: () => {},
  isSymbolDossierOpen: () => false,
  closeSymbolDossier: () => {},
  isNewsModalOpen: () => false,
  closeNewsModal: () => {},
  toggleSettings: () => {},
  openArticleOfId: () => {},
};

const groupAlertsCheckbox = $('group-alerts');
const resizeHandleH = $('resize-handle-h');
const resizeHandleV = $('resize-handle-v');
const bottomPanes = $('bottom-panes');
const newsPane = $('news-pane');
const startupTip = $('startup-tip');

// ---------- Keyboard shortcuts ----------

// Text fields, check boxes, radios and the volume slider are INPUT elements;
// selects and buttons are not, so the shortcuts reach the page through them.
function isTypingTarget(target) {
  return Boolean(target) && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA');
}

function handleEscape() {
  if (hooks.isSymbolDossierOpen()) hooks.closeSymbolDossier();
  else if (hooks.isNewsModalOpen()) hooks.closeNewsModal();
  else hooks.toggleSettings();
}

// The shortcuts in their order: the first row that matches acts and ends the
// handling. Modifier keys matter only where a row names them.
export function handleKeydown(event) {
  if (isTypingTarget(event.target)) return;
  const { key } = event;
  if (event.ctrlKey && event.shiftKey && (key === 'D' || key === 'd' || key === 'I' || key === 'i')) {
    event.preventDefault();
    invoke('open_devtools').catch(() => {});
    return;
  }
  if (key === ' ') {
    event.preventDefault();
    hooks.togglePause();
    return;
  }
  if (key === 'g' || key === 'G') {
    event.preventDefault();
    groupAlertsCheckbox.checked = !groupAlertsCheckbox.checked;
    hooks.toggleGrouping();
    return;
  }
  if (key === 'Escape') {
    handleEscape();
    return;
  }
  // The focused news list opens its selection itself and marks the press
  // handled; one press opens the article once.
  if (key === 'Enter' && state.selectedNewsItem !== null && !event.defaultPrevented) {
    hooks.openArticleOfId(state.selectedNewsItem);
    return;
  }
  if (event.ctrlKey && (key === 'w' || key === 'W')) {
    event.preventDefault();
    invoke('close_window').catch(() => {});
  }
}

export function setupKeyboardShortcuts() {
  document.addEventListener('keydown', handleKeydown);
}

// ---------- Pane resizing ----------

// The bounds of the bottom panes' height, and the least width of either pane.
export const MIN_PANES_HEIGHT = 100;
export const MAX_PANES_HEIGHT = 600;
export const MIN_PANE_WIDTH = 100;
// Width of the vertical handle between the panes.
const HANDLE_WIDTH = 4;

// The drag in progress: null, or { kind: 'height' | 'split', start, size }.
let drag = null;

function startDrag(event, kind, handle, cursor) {
  drag = {
    kind,
    handle,
    start: kind === 'height' ? event.clientY : event.clientX,
    size: kind === 'height' ? bottomPanes.offsetHeight : newsPane.offsetWidth,
  };
  handle.classList.add('dragging');
  document.body.style.cursor = cursor;
  document.body.style.userSelect = 'none';
  event.preventDefault();
}

// News pane width in px; it no longer flexes, and the pattern pane takes the rest.
function fixNewsPaneWidth(width) {
  newsPane.style.flex = 'none';
  newsPane.style.width = `${width}px`;
}

function handleDragMove(event) {
  if (!drag) return;
  if (drag.kind === 'height') {
    // Dragging up makes the panes taller.
    const height = drag.size + (drag.start - event.clientY);
    bottomPanes.style.height = `${Math.min(MAX_PANES_HEIGHT, Math.max(MIN_PANES_HEIGHT, height))}px`;
    return;
  }
  // Dragging left widens the news pane; a split that would leave the pattern
  // pane under its least width is not taken.
  const newsWidth = Math.max(MIN_PANE_WIDTH, drag.size - (event.clientX - drag.start));
  const patternWidth = bottomPanes.offsetWidth - newsWidth - HANDLE_WIDTH;
  if (patternWidth >= MIN_PANE_WIDTH) fixNewsPaneWidth(newsWidth);
}

// Every finished drag saves both sizes, also one without movement.
async function handleDragEnd() {
  if (!drag) return;
  drag = null;
  resizeHandleH.classList.remove('dragging');
  resizeHandleV.classList.remove('dragging');
  document.body.style.cursor = '';
  document.body.style.userSelect = '';

  const height = bottomPanes.offsetHeight;
  const width = bottomPanes.offsetWidth;
  const patternWidth = width - newsPane.offsetWidth - HANDLE_WIDTH;
  const ratio = patternWidth / (width - HANDLE_WIDTH);
  // Without the page's record of the settings a save would replace the
  // stored record with defaults and delete the stored key: the panes keep
  // their new sizes, and nothing is saved. The sizes join the page's record
  // at once and are saved in turn with the other changes.
  if (!state.currentSettings) return;
  const sizes = { bottom_panes_height: height, pattern_pane_ratio: ratio };
  const outcome = await saveChange((record) => Object.assign({}, record, sizes));
  if (outcome && !outcome.ok) console.error('Failed to save resize settings:', outcome.error);
}

// The saved sizes, read once when the handles are wired; the style's bounds
// limit what a saved height shows.
function applySavedPaneSizes(settings) {
  const height = Number(settings.bottom_panes_height);
  if (height) bottomPanes.style.height = `${height}px`;
  const ratio = Number(settings.pattern_pane_ratio);
  if (ratio) {
    const width = bottomPanes.offsetWidth;
    const patternWidth = (width - HANDLE_WIDTH) * ratio;
    fixNewsPaneWidth(width - patternWidth - HANDLE_WIDTH);
  }
}

export function setupResizeHandles() {
  resizeHandleH.addEventListener('mousedown', (event) => startDrag(event, 'height', resizeHandleH, 'ns-resize'));
  resizeHandleV.addEventListener('mousedown', (event) => startDrag(event, 'split', resizeHandleV, 'ew-resize'));
  document.addEventListener('mousemove', handleDragMove);
  document.addEventListener('mouseup', handleDragEnd);
  if (state.currentSettings) applySavedPaneSizes(state.currentSettings);
}

// ---------- Start-up tip ----------

export const TIP_SHOWN_MS = 8000;
export const TIP_FADE_MS = 300;
let tipTimer = null;

export function showStartupTip() {
  if (!startupTip) return;
  startupTip.style.display = 'flex';
  tipTimer = setTimeout(dismissStartupTip, TIP_SHOWN_MS);
  // The close button lies inside the tip: a click on either dismisses it.
  startupTip.addEventListener('click', () => {
    clearTimeout(tipTimer);
    dismissStartupTip();
  });
}

export function dismissStartupTip() {
  if (!startupTip || startupTip.classList.contains('hiding')) return;
  startupTip.classList.add('hiding');
  setTimeout(() => {
    startupTip.style.display = 'none';
  }, TIP_FADE_MS);
}
