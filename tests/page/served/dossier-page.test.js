// The dossier and the context menu in the whole page as served: the lookup
// box and the panel's controls work from the page's load, before the
// start-up has finished; the right clicks on the table and the symbol list,
// the menu entries and the Unmute button once the start-up has wired them;
// Escape closes the panel.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, makeAlert, settle, deferred } = require('./harness');

const PROFILE = { company_name: 'Alpha Corp', total_alerts: 2, total_news: 0 };
const DOSSIER_ANSWERS = {
  fetch_symbol_profile: PROFILE,
  fetch_symbol_alerts: { page: 1, pages: 1, total: 0, alerts: [] },
  fetch_symbol_news: { page: 1, pages: 1, total: 0, articles: [] },
};

function contextMenuOn(page, target) {
  const event = new page.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 60 });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

test('the lookup box opens the dossier while the start-up still waits', async () => {
  const gate = deferred();
  const page = await openPage({ answers: Object.assign({ fetch_recent_news: () => gate.promise }, DOSSIER_ANSWERS) });
  try {
    const { document, window } = page;
    const input = document.getElementById('dossier-search-input');
    input.value = 'alfa';
    input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle();
    assert.deepEqual(page.host.invoked('fetch_symbol_profile').map((c) => c.args), [{ symbol: 'ALFA' }]);
    assert.equal(document.getElementById('dossier-symbol-title').textContent, 'ALFA');
    assert.equal(document.getElementById('dossier-content').style.display, '');
    document.getElementById('dossier-close').click();
    assert.ok(document.getElementById('dossier-panel').classList.contains('hidden'));
    gate.resolve([]);
  } finally {
    page.close();
  }
});

test('right clicks on a table row and a symbol open the menu, whose entries reach the dossier and the mutes', async () => {
  // One time for both: the table keeps their held order.
  const timestamp = new Date().toISOString();
  const held = [makeAlert({ symbol: 'ALFA', timestamp }), makeAlert({ symbol: 'BETA', timestamp })];
  const page = await openPage({ answers: Object.assign({ get_alerts: held }, DOSSIER_ANSWERS) });
  try {
    const { document, window } = page;
    const menu = document.getElementById('context-menu');
    const row = document.querySelector('#alert-tbody tr[data-symbol="BETA"] td');
    assert.equal(contextMenuOn(page, row), true);
    assert.deepEqual([menu.classList.contains('hidden'), menu.style.left, menu.style.top], [false, '50px', '60px']);
    document.getElementById('ctx-mute').click();
    assert.ok(menu.classList.contains('hidden'));
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['ALFA']);
    const unmute = document.getElementById('unmute-all-btn');
    assert.equal(unmute.textContent, 'Unmute (1)');
    unmute.click();
    assert.deepEqual(page.firstRows().map((r) => r.dataset.symbol), ['ALFA', 'BETA']);

    const item = document.querySelector('#symbol-list .symbol-item[data-symbol="ALFA"] .symbol-name');
    assert.equal(contextMenuOn(page, item), true);
    document.getElementById('ctx-symbol-details').click();
    await settle();
    assert.deepEqual(page.host.invoked('fetch_symbol_profile').map((c) => c.args), [{ symbol: 'ALFA' }]);
    const panel = document.getElementById('dossier-panel');
    assert.ok(!panel.classList.contains('hidden'));
    assert.equal(document.querySelector('#dossier-profile .dossier-value').textContent, 'Alpha Corp');

    // Escape closes the panel before anything else.
    document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.ok(panel.classList.contains('hidden'));
    assert.ok(document.getElementById('settings-modal').classList.contains('hidden'));
  } finally {
    page.close();
  }
});

// The page's stylesheet as served (the build's, or its parts joined as the
// build joins them), for what it hides.
function pageStyles() {
  const fs = require('node:fs');
  const path = require('node:path');
  if (process.env.TALLYVANE_PAGE_STYLES) return fs.readFileSync(process.env.TALLYVANE_PAGE_STYLES, 'utf8');
  const ui = path.resolve(__dirname, '..', '..', '..', 'ui');
  const list = fs.readFileSync(path.join(ui, 'styles.css'), 'utf8');
  return Array.from(list.matchAll(/@import "([^"]+)"/g), (m) => fs.readFileSync(path.join(ui, m[1]), 'utf8')).join('\n');
}

// The elements that Tab walks through, in their order: those that take focus
// from the keyboard, not disabled, and rendered (no ancestor of theirs is not
// displayed, and they are visible).
function tabOrder(window) {
  const { document } = window;
  const displayed = (element) => {
    for (let each = element; each; each = each.parentElement) {
      if (window.getComputedStyle(each).display === 'none') return false;
    }
    return true;
  };
  return Array.from(document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]'))
    .filter((element) => element.tabIndex >= 0 && !element.disabled && !(element.type === 'hidden'))
    .filter((element) => displayed(element) && window.getComputedStyle(element).visibility === 'visible');
}

test('Tab walks the open page and never into a closed panel, dialog or menu', async (t) => {
  const page = await openPage({
    answers: DOSSIER_ANSWERS,
    windowSetup(window) {
      const style = window.document.createElement('style');
      style.textContent = pageStyles();
      window.document.head.appendChild(style);
    },
  });
  try {
    const { document, window } = page;
    const closed = ['#dossier-panel', '#settings-modal', '#news-modal', '#context-menu'];
    const inClosed = () => tabOrder(window).filter((element) => closed.some((region) => element.closest(region)))
      .map((element) => element.id || element.className);
    await t.test('at load, with everything closed', () => {
      const order = tabOrder(window);
      assert.deepEqual(order.slice(0, 3).map((element) => element.id), ['reconnect-btn', 'dossier-search-input', 'always-on-top']);
      assert.ok(order.some((element) => element.id === 'news-list'));
      assert.deepEqual(inClosed(), []);
    });
    await t.test('the open dossier takes focus; closed, it takes none', async () => {
      const input = document.getElementById('dossier-search-input');
      input.value = 'alfa';
      input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await settle();
      assert.ok(tabOrder(window).includes(document.getElementById('dossier-close')));
      document.getElementById('dossier-close').click();
      assert.deepEqual(inClosed(), []);
    });
    await t.test('the settings dialog, opened and closed', () => {
      document.getElementById('settings-btn').click();
      assert.ok(tabOrder(window).includes(document.querySelector('#settings-modal button[type="submit"]')));
      document.getElementById('settings-modal').classList.add('hidden');
      assert.deepEqual(inClosed(), []);
    });
  } finally {
    page.close();
  }
});
