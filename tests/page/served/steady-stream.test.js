// The page through a long steady stream of arrivals: one arrival's work is
// the same however many alerts (and symbols) are held, and it changes only
// what it draws.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, makeAlert } = require('./harness');
const { countWork } = require('../support/work');

const runAllFrames = (page) => {
  for (let i = 0; i < 50 && page.pendingFrames() > 0; i++) page.runFrames();
};

// Symbols in no order: each arrival's item goes in among the others.
function symbolOf(n) {
  return `S${String((n * 7919) % 1000003).padStart(7, '0')}`;
}

function alertsOfOwnSymbols(count, first = 0) {
  const timestamp = new Date(Date.now() - 60000).toISOString();
  return Array.from({ length: count }, (_, i) => makeAlert({ symbol: symbolOf(first + i), timestamp }));
}

// What one arrival changes in the document: nodes put in or taken out, and
// texts and attributes written, by the element they are in.
function watchChanges(page) {
  const records = [];
  const observer = new page.window.MutationObserver((list) => records.push(...list));
  observer.observe(page.document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  return {
    take() {
      records.push(...observer.takeRecords());
      const taken = records.splice(0);
      return {
        changes: taken.reduce((n, r) => n + r.addedNodes.length + r.removedNodes.length + (r.type === 'childList' ? 0 : 1), 0),
        places: new Set(taken.map((r) => {
          const target = r.target.nodeType === 1 ? r.target : r.target.parentNode;
          return target.closest('#alert-tbody') ? 'table' : target.closest('#symbol-list') ? 'symbols'
            : target.closest('.stats') || /^stat-/.test(target.id || '') ? 'stats' : target.id || target.className;
        })),
      };
    },
    stop: () => observer.disconnect(),
  };
}

test('an arrival does the same work at 1,000 and at 50,000 held, each of its own symbol, and changes only what it draws', async () => {
  const seen = {};
  for (const held of [1000, 50000]) {
    const page = await openPage({ answers: { get_alerts: alertsOfOwnSymbols(held), get_settings: { max_alerts: 100000 } } });
    try {
      runAllFrames(page);
      let serial = held;
      const arrive = async () => {
        const symbol = symbolOf(serial++);
        await page.host.emit('new-alert', makeAlert({ symbol }));
        page.runFrames();
        return symbol;
      };
      // The list and the table as a steady stream leaves them.
      for (let i = 0; i < 10; i++) await arrive();
      const work = countWork(page.window);
      const changes = watchChanges(page);
      const dom = [];
      const elements = [];
      const changed = [];
      const arrived = [];
      for (let i = 0; i < 20; i++) {
        // The checks' own calls are not the page's.
        work.take();
        changes.take();
        const symbol = await arrive();
        const done = work.take();
        dom.push(done.dom);
        elements.push(done.elements);
        const { changes: n, places } = changes.take();
        changed.push(n);
        // The rows on top, the new symbol's item and the counts: nothing else.
        assert.deepEqual([...places].sort(), ['stats', 'symbols', 'table'], `${held} held`);
        assert.equal(page.firstRows()[0].dataset.symbol, symbol);
        arrived.push(symbol);
      }
      work.stop();
      changes.stop();
      assert.equal(page.document.getElementById('stat-total-count').textContent, String(held + 30));
      // The list draws the items about its view, the spacers standing for the
      // others; scrolled to an arrival's place, it shows the arrival's item.
      const list = page.document.getElementById('symbol-list');
      const drawn = list.querySelectorAll('.symbol-item').length;
      assert.ok(drawn > 20 && drawn < 200, `${drawn} items drawn`);
      const spacers = Array.from(list.querySelectorAll('.symbol-list-spacer'), (s) => parseFloat(s.style.height));
      const line = (spacers[0] + spacers[1]) / (held + 30 - drawn);
      const order = Array.from({ length: held + 30 }, (_, i) => symbolOf(i)).sort();
      for (const symbol of arrived) {
        list.scrollTop = order.indexOf(symbol) * line;
        list.dispatchEvent(new page.window.Event('scroll'));
        const item = list.querySelector(`.symbol-item[data-symbol="${symbol}"]`);
        assert.ok(item, `${symbol}'s item`);
        assert.equal(item.querySelector('.symbol-count').textContent, '1');
      }
      seen[held] = { dom: Math.max(...dom), elements: Math.max(...elements), changes: Math.max(...changed) };
    } finally {
      page.close();
    }
  }
  const [few, many] = [seen[1000], seen[50000]];
  assert.ok(many.dom <= few.dom * 1.1 + 10, `calls into the document: ${few.dom} at 1,000 held, ${many.dom} at 50,000`);
  assert.ok(many.elements <= few.elements * 1.1 + 10, `elements of arrays gone through: ${few.elements} at 1,000 held, ${many.elements} at 50,000`);
  assert.ok(many.changes <= few.changes, `changes to the document: ${few.changes} at 1,000 held, ${many.changes} at 50,000`);
});
