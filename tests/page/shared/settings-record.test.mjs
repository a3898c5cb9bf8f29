// The one save path of the page's settings on its module: changes join the
// page's record at once, the saves go out one at a time, each built on the
// record the back end holds by then, a record read meanwhile keeps the
// changes on their way, and a failure makes the page read the back end's
// record again. A long run against a back end that fails now and then, in
// both of its ways, keeps every call and the page's record in step with it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { env } from '../support/page-env.mjs';

const { holdRecord, saveChange } = await import('../../../ui/page/settings-record.js');
const { state } = await import('../../../ui/page/state.js');

const settle = () => new Promise((resolve) => setImmediate(resolve));
const set = (keys) => (record) => Object.assign({}, record, keys);
const sent = () => env.calls.filter((call) => call.name === 'update_settings').map((call) => call.args.settings);

function reset(record) {
  env.calls.length = 0;
  delete env.answers.get_settings;
  env.answers.update_settings = null;
  state.currentSettings = record;
}

test('nothing is sent before the page holds a record', async () => {
  reset(null);
  assert.equal(await saveChange(set({ a: 1 })), null);
  assert.deepEqual(env.calls, []);
  assert.equal(state.currentSettings, null);
});

test('changes join the page\'s record at once, and a record read meanwhile keeps them', async () => {
  reset({ a: 0, b: 0, c: 0 });
  const gates = [];
  env.answers.update_settings = () => new Promise((resolve) => gates.push(resolve));
  const first = saveChange(set({ a: 1 }));
  const second = saveChange(set({ b: 2 }));
  assert.deepEqual(state.currentSettings, { a: 1, b: 2, c: 0 });
  assert.deepEqual(sent(), [{ a: 1, b: 0, c: 0 }]);
  // A read of the back end's record (the dialog opening) brings c; the
  // changes on their way stay in the page's record.
  holdRecord({ a: 0, b: 0, c: 3 });
  assert.deepEqual(state.currentSettings, { a: 1, b: 2, c: 3 });
  await settle();
  gates[0]();
  assert.deepEqual(await first, { ok: true, record: { a: 1, b: 0, c: 0 } });
  await settle();
  // The second save is built on the record the back end took.
  assert.deepEqual(sent()[1], { a: 1, b: 2, c: 0 });
  gates[1]();
  assert.deepEqual(await second, { ok: true, record: { a: 1, b: 2, c: 0 } });
  assert.deepEqual(state.currentSettings, { a: 1, b: 2, c: 0 });
});

test('the record sent is built when it is sent, and onSaved runs before the next one is built', async () => {
  reset({ scheme: 'old' });
  let inEffect = 'old';
  const order = [];
  const withEffect = (record, sending) => Object.assign({}, record, sending ? { effect: inEffect } : {});
  const a = saveChange(set({ scheme: 'new' }), () => { inEffect = 'new'; order.push('saved a'); });
  const b = saveChange(withEffect);
  // At once the page's record holds both changes; the effect is put in
  // only when the record goes out.
  assert.deepEqual(state.currentSettings, { scheme: 'new' });
  await a;
  order.push('a answered');
  await b;
  assert.deepEqual(sent(), [{ scheme: 'new' }, { scheme: 'new', effect: 'new' }]);
  assert.deepEqual(order, ['saved a', 'a answered']);
});

test('a failed save makes the page read the back end\'s record; a failed read keeps the record it knew', async (t) => {
  const cases = [
    { name: 'the record read', read: { a: 9, b: 0 }, next: { a: 9, b: 2 }, held: { a: 9, b: 2 } },
    { name: 'no record read', read: { reject: 'state not managed' }, next: { a: 0, b: 2 }, held: { a: 0, b: 2 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const known = { a: 0, b: 0 };
      reset(known);
      let calls = 0;
      env.answers.update_settings = () => (calls++ === 0 ? Promise.reject('disk full') : null);
      env.answers.get_settings = c.read;
      const first = saveChange(set({ a: 1 }));
      const second = saveChange(set({ b: 2 }));
      assert.deepEqual(await first, { ok: false, error: 'disk full' });
      // The failed change is gone from the page's record; the waiting one stays.
      assert.deepEqual(state.currentSettings, Object.assign({}, 'reject' in c.read ? known : c.read, { b: 2 }));
      assert.equal((await second).ok, true);
      assert.deepEqual(sent(), [{ a: 1, b: 0 }, c.next]);
      assert.deepEqual(state.currentSettings, c.held);
    });
  }
  // With nothing waiting after a failure and no record read, the page's
  // record is the one it knew, itself.
  const known = { a: 0 };
  reset(known);
  env.answers.update_settings = { reject: 'disk full' };
  await saveChange(set({ a: 1 }));
  assert.equal(state.currentSettings, known);
});

test('hundreds of changes against a back end that fails now and then stay in step with it', async () => {
  // The back end: it takes a record and then may fail (a file that cannot be
  // written), or refuses it and keeps what it held; it answers one call at
  // a time, some at once and some later.
  let seed = 48;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  let held = { n: 0, key: 'k0', pane: 0 };
  let inFlight = 0;
  const taken = [];
  env.answers.update_settings = (args) => {
    inFlight += 1;
    assert.equal(inFlight, 1, 'one save at a time');
    const roll = random();
    const answer = () => {
      inFlight -= 1;
      if (roll < 0.1) return Promise.reject('refused');
      held = args.settings;
      taken.push(held);
      if (roll < 0.2) return Promise.reject('No space left on device (os error 28)');
      return null;
    };
    return roll < 0.5 ? answer() : new Promise((resolve) => setTimeout(resolve, 0)).then(answer);
  };
  env.answers.get_settings = () => held;
  env.calls.length = 0;
  state.currentSettings = held;

  const outcomes = [];
  for (let i = 1; i <= 400; i++) {
    const kind = i % 3;
    const change = kind === 0 ? set({ n: i }) : kind === 1 ? set({ key: `k${i}` }) : set({ pane: i });
    outcomes.push(saveChange(change).then((outcome) => ({ i, outcome })));
    if (random() < 0.3) await settle();
  }
  const results = await Promise.all(outcomes);
  assert.equal(results.length, 400);
  assert.equal(sent().length, 400);
  // Every call was built on what the back end held when it was sent: each
  // record differs from the one taken before it in at most the one key its
  // change sets.
  let before = { n: 0, key: 'k0', pane: 0 };
  const calls = env.calls.filter((call) => call.name === 'update_settings' || call.name === 'get_settings');
  for (const call of calls) {
    if (call.name === 'get_settings') continue;
    const record = call.args.settings;
    const differing = Object.keys(record).filter((key) => record[key] !== before[key]);
    assert.ok(differing.length <= 1, JSON.stringify({ before, record }));
    if (taken.includes(record) || taken.some((t) => JSON.stringify(t) === JSON.stringify(record))) before = record;
  }
  // The page ends with the back end's record.
  assert.deepEqual(state.currentSettings, held);
  assert.ok(results.some((r) => !r.outcome.ok) && results.some((r) => r.outcome.ok));
});
