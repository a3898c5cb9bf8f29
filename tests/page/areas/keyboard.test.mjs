// The keyboard shortcuts, the pane resize handles and the start-up tip on
// their module. jsdom has no layout: the panes' measured sizes follow their
// styles here, as the engine's would.
import test from 'node:test';
import assert from 'node:assert/strict';
import { env } from '../support/page-env.mjs';

const { dismissStartupTip, setupKeyboardShortcuts, setupResizeHandles, showStartupTip } =
  await import('../../../ui/page/keyboard.js');
const { wireTableControls } = await import('../../../ui/page/alert-table.js');
const { state } = await import('../../../ui/page/state.js');
// The page's entry connects the areas to each other, as in the page.
await import('../../../ui/page/core.js');

const { document, window } = env;
const $ = (id) => document.getElementById(id);
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Bottom panes of a given width; the news pane two thirds of the room beside
// the handle until a width in px is set on it.
const panes = $('bottom-panes');
const newsPane = $('news-pane');
let panesWidth = 1204;
Object.defineProperty(panes, 'offsetHeight', { get: () => parseFloat(panes.style.height) || 200 });
Object.defineProperty(panes, 'offsetWidth', { get: () => panesWidth });
Object.defineProperty(newsPane, 'offsetWidth', {
  get: () => (newsPane.style.width ? parseFloat(newsPane.style.width) : Math.round(((panesWidth - 4) * 2) / 3)),
});

// The saved sizes apply when the handles are wired: a ratio of 0.5 over
// panes 1,004 px wide gives both panes 500 px; a height of 0 keeps the
// style's default.
panesWidth = 1004;
state.currentSettings = { min_tier: 'C', max_alerts: 1000, audio_alerts: true, bottom_panes_height: 0, pattern_pane_ratio: 0.5 };
setupResizeHandles();
const savedSizes = { height: panes.style.height, newsWidth: newsPane.style.width, grow: newsPane.style.flexGrow };
panesWidth = 1204;
wireTableControls();
setupKeyboardShortcuts();

test('saved pane sizes are applied when the handles are wired', () => {
  assert.deepEqual(savedSizes, { height: '', newsWidth: '500px', grow: '0' });
});

function press(key, options = {}, target = document.body) {
  const event = new window.KeyboardEvent('keydown', Object.assign({ key, bubbles: true, cancelable: true }, options));
  target.dispatchEvent(event);
  return event;
}

test('the shortcuts act in their order and leave typing alone', async (t) => {
  const RECORD = { min_tier: 'C', max_alerts: 1000, audio_alerts: true };
  env.answers.get_settings = RECORD;
  env.answers.open_devtools = null;
  env.answers.close_window = null;
  const settingsModal = $('settings-modal');
  const dossier = $('dossier-panel');
  const newsModal = $('news-modal');
  const group = $('group-alerts');
  const observe = () => ({
    paused: state.isPaused,
    grouped: state.groupingEnabled,
    boxTicked: group.checked,
    settings: !settingsModal.classList.contains('hidden'),
    dossier: !dossier.classList.contains('hidden'),
    news: !newsModal.classList.contains('hidden'),
    commands: env.calls.map((c) => c.name),
  });
  const field = (tag, type) => {
    const node = document.createElement(tag);
    if (type) node.type = type;
    document.body.appendChild(node);
    return node;
  };
  // Each case: the key press (with its target), the page before it, the
  // changes it makes and whether the browser's default is suppressed.
  const cases = [
    { name: 'Ctrl+Shift+D opens the inspector', key: 'D', mods: { ctrlKey: true, shiftKey: true },
      change: { commands: ['open_devtools'] }, prevented: true },
    { name: 'Ctrl+Shift+i opens the inspector', key: 'i', mods: { ctrlKey: true, shiftKey: true },
      change: { commands: ['open_devtools'] }, prevented: true },
    { name: 'Ctrl+D alone does nothing', key: 'd', mods: { ctrlKey: true }, change: {}, prevented: false },
    { name: 'Space pauses', key: ' ', change: { paused: true }, prevented: true },
    { name: 'Ctrl+Space pauses too', key: ' ', mods: { ctrlKey: true }, change: { paused: true }, prevented: true },
    { name: 'Space on a select pauses', key: ' ', target: () => $('alert-sound'), change: { paused: true }, prevented: true },
    { name: 'Space on a button pauses', key: ' ', target: () => $('settings-cancel'), change: { paused: true }, prevented: true },
    { name: 'g groups', key: 'g', change: { grouped: true, boxTicked: true }, prevented: true },
    { name: 'Ctrl+Shift+G groups', key: 'G', mods: { ctrlKey: true, shiftKey: true },
      change: { grouped: true, boxTicked: true }, prevented: true },
    { name: 'Escape opens the settings', key: 'Escape', change: { settings: true, commands: ['get_settings'] }, prevented: false },
    { name: 'Escape closes the settings', key: 'Escape', before: () => settingsModal.classList.remove('hidden'),
      start: { settings: true }, change: { settings: false }, prevented: false },
    { name: 'Escape closes the dossier first', key: 'Escape',
      before: () => { dossier.classList.remove('hidden'); newsModal.classList.remove('hidden'); },
      start: { dossier: true, news: true }, change: { dossier: false }, prevented: false },
    { name: 'Escape then closes the news dialog', key: 'Escape', before: () => newsModal.classList.remove('hidden'),
      start: { news: true }, change: { news: false }, prevented: false },
    { name: 'Ctrl+w closes the window', key: 'w', mods: { ctrlKey: true }, change: { commands: ['close_window'] }, prevented: true },
    { name: 'w alone does nothing', key: 'w', change: {}, prevented: false },
    { name: 'Enter without a selected article does nothing', key: 'Enter', change: {}, prevented: false },
  ];
  for (const [tag, type] of [['input', 'text'], ['input', 'checkbox'], ['input', 'range'], ['input', 'password'], ['textarea']]) {
    for (const [key, mods] of [[' ', {}], ['Escape', {}], ['g', {}], ['w', { ctrlKey: true }], ['D', { ctrlKey: true, shiftKey: true }]]) {
      cases.push({ name: `${JSON.stringify(key)} in ${tag} ${type || ''}`, key, mods, target: () => field(tag, type), change: {}, prevented: false });
    }
  }
  for (const c of cases) {
    await t.test(c.name, async () => {
      state.isPaused = false;
      state.groupingEnabled = false;
      group.checked = false;
      for (const node of [settingsModal, dossier, newsModal]) node.classList.add('hidden');
      if (c.before) c.before();
      env.calls.length = 0;
      const before = observe();
      assert.deepEqual(before, Object.assign({
        paused: false, grouped: false, boxTicked: false, settings: false, dossier: false, news: false, commands: [],
      }, c.start || {}));
      const event = press(c.key, c.mods, c.target ? c.target() : document.body);
      await settle();
      assert.deepEqual(observe(), Object.assign({}, before, c.change));
      assert.equal(event.defaultPrevented, c.prevented);
    });
  }
  // Leave the page unpaused and ungrouped.
  if (state.isPaused) press(' ');
  $('settings-modal').classList.add('hidden');
});

function mouse(type, target, x, y) {
  target.dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y }));
}

function saves() {
  return env.calls.filter((c) => c.name === 'update_settings').map((c) => c.args.settings);
}

test('the horizontal handle sizes the panes between 100 and 600 px and saves at the release', async (t) => {
  env.answers.update_settings = null;
  const handle = $('resize-handle-h');
  newsPane.style.width = '800px';
  const cases = [
    { name: 'up by 500 from the default stops at 600', moves: [-500], height: 600 },
    { name: 'far down stops at 100', moves: [900], height: 100 },
    { name: 'up by 50, then back to 30 above the start', moves: [-50, -30], height: 230 },
    { name: 'a press without movement saves as well', moves: [], height: 200 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      panes.style.height = '';
      const held = { min_tier: 'C', max_alerts: 1000, audio_alerts: true, bottom_panes_height: 7, api_key: 'k' };
      state.currentSettings = held;
      env.calls.length = 0;
      mouse('mousedown', handle, 10, 500);
      assert.ok(handle.classList.contains('dragging'));
      assert.deepEqual([document.body.style.cursor, document.body.style.userSelect], ['ns-resize', 'none']);
      for (const dy of c.moves) mouse('mousemove', document, 10, 500 + dy);
      mouse('mouseup', document, 0, 0);
      assert.equal(panes.style.height || '200px', `${c.height}px`);
      assert.ok(!handle.classList.contains('dragging'));
      assert.deepEqual([document.body.style.cursor, document.body.style.userSelect], ['', '']);
      await settle();
      const ratio = (1204 - 800 - 4) / 1200;
      assert.deepEqual(saves(), [Object.assign({}, held, { bottom_panes_height: c.height, pattern_pane_ratio: ratio })]);
      // The page's record took both sizes.
      assert.deepEqual([state.currentSettings.bottom_panes_height, state.currentSettings.pattern_pane_ratio], [c.height, ratio]);
      // Movement after the release changes nothing.
      mouse('mousemove', document, 10, 0);
      assert.equal(panes.style.height || '200px', `${c.height}px`);
    });
  }
});

test('the vertical handle moves the split while both panes keep 100 px', async () => {
  env.answers.update_settings = null;
  const handle = $('resize-handle-v');
  newsPane.style.width = '';
  newsPane.style.flex = '';
  state.currentSettings = { min_tier: 'C', max_alerts: 1000, audio_alerts: true };
  env.calls.length = 0;
  // The news pane starts at 800 px of 1,204.
  mouse('mousedown', handle, 400, 10);
  assert.deepEqual([handle.classList.contains('dragging'), document.body.style.cursor], [true, 'ew-resize']);
  mouse('mousemove', document, 1400, 10);
  assert.deepEqual([newsPane.style.width, newsPane.style.flexGrow], ['100px', '0']);
  mouse('mousemove', document, 300, 10);
  assert.equal(newsPane.style.width, '900px');
  // A pattern pane under 100 px is not taken: the split stays where it was.
  mouse('mousemove', document, -300, 10);
  assert.equal(newsPane.style.width, '900px');
  mouse('mousemove', document, 100, 10);
  // The widest news pane leaves the pattern pane its 100 px.
  assert.equal(newsPane.style.width, '1100px');
  mouse('mouseup', document, 0, 0);
  await settle();
  assert.deepEqual(saves().map((s) => [s.bottom_panes_height, s.pattern_pane_ratio]), [[200, 100 / 1200]]);

  // With the news pane at 800 px the saved ratio is one third.
  newsPane.style.width = '800px';
  env.calls.length = 0;
  mouse('mousedown', handle, 400, 10);
  mouse('mouseup', document, 400, 10);
  await settle();
  assert.deepEqual(saves().map((s) => s.pattern_pane_ratio), [1 / 3]);
});

test('a resize save is logged when it fails, and skipped before the settings were read', async () => {
  const handle = $('resize-handle-h');
  const held = { min_tier: 'C', max_alerts: 1000, audio_alerts: true };
  state.currentSettings = held;
  env.answers.update_settings = { reject: 'Permission denied (os error 13)' };
  env.calls.length = 0;
  const lines = await env.captureConsole(async () => {
    mouse('mousedown', handle, 0, 300);
    mouse('mousemove', document, 0, 250);
    mouse('mouseup', document, 0, 250);
    await settle();
  });
  assert.deepEqual(lines.map((l) => l.text), ['Failed to save resize settings: Permission denied (os error 13)']);
  assert.equal(panes.style.height, '250px');
  assert.deepEqual(held, { min_tier: 'C', max_alerts: 1000, audio_alerts: true });

  // No record held: the panes take the new size and nothing is sent (a
  // record of the two sizes alone would replace every other setting).
  state.currentSettings = null;
  env.answers.update_settings = null;
  env.calls.length = 0;
  mouse('mousedown', handle, 0, 300);
  mouse('mousemove', document, 0, 200);
  mouse('mouseup', document, 0, 200);
  await settle();
  assert.equal(panes.style.height, '350px');
  assert.deepEqual(env.calls, []);
});

test('the start-up tip shows its note, fades out after 8 s or at a click, and hides 300 ms later', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const tip = $('startup-tip');
  assert.equal(tip.querySelector('.startup-tip-text').textContent,
    'Volume note: HOD, LOD, and VOL alerts show 30-second window volume. TOP and BOT reversals show 1-minute candle volume.');
  assert.deepEqual(Array.from(tip.querySelectorAll('strong')).map((s) => s.textContent), ['Volume note:', '30-second', '1-minute']);
  assert.equal(tip.style.display, 'none');

  showStartupTip();
  assert.equal(tip.style.display, 'flex');
  t.mock.timers.tick(7999);
  assert.ok(!tip.classList.contains('hiding'));
  t.mock.timers.tick(1);
  assert.ok(tip.classList.contains('hiding'));
  t.mock.timers.tick(299);
  assert.equal(tip.style.display, 'flex');
  t.mock.timers.tick(1);
  assert.equal(tip.style.display, 'none');
  // Dismissing again does nothing.
  dismissStartupTip();
  assert.equal(tip.style.display, 'none');

  tip.classList.remove('hiding');
  showStartupTip();
  $('startup-tip-close').click();
  assert.ok(tip.classList.contains('hiding'));
  t.mock.timers.tick(300);
  assert.equal(tip.style.display, 'none');
  // The 8-second timer was cancelled: nothing is left to run.
  tip.classList.remove('hiding');
  t.mock.timers.tick(10000);
  assert.ok(!tip.classList.contains('hiding'));
});
