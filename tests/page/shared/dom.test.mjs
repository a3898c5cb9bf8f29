// The kept items of a list: an item stays with its record from one render to
// the next, a record listed twice has two items, and a record that left
// takes its item with it.
import test from 'node:test';
import assert from 'node:assert/strict';
import '../support/page-env.mjs';

const { keptItems } = await import('../../../ui/page/dom.js');

test('a render keeps the items of the records still listed and makes the missing ones', () => {
  const a = { id: 'a' };
  const b = { id: 'b' };
  const c = { id: 'c' };
  const made = [];
  const create = (record) => {
    made.push(record.id);
    return { of: record.id, n: made.length };
  };

  const first = keptItems([a, b, a], new Map(), create);
  assert.deepEqual(made, ['a', 'b', 'a'], 'a record listed twice gets a second item');
  assert.notEqual(first.items[0], first.items[2]);
  assert.deepEqual([...first.drawn.keys()], [a, b]);
  assert.equal(first.drawn.get(a), first.items[0], 'the first item of a record is the one kept');

  const second = keptItems([c, a, a], first.drawn, create);
  assert.deepEqual(made, ['a', 'b', 'a', 'c', 'a']);
  assert.equal(second.items[1], first.items[0], 'a record keeps its item');
  assert.notEqual(second.items[2], first.items[2], 'only one item of a record is kept');
  assert.deepEqual([...second.drawn.keys()], [c, a], 'a record no longer listed leaves the map');

  assert.deepEqual(keptItems([], second.drawn, create), { items: [], drawn: new Map() });
});
