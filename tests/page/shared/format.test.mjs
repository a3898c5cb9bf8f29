// The page's shared formatting: times on the 24-hour clock, dates, the
// markup escape, the kind captions, short numbers and the text of a failure.
import test from 'node:test';
import assert from 'node:assert/strict';
import '../support/page-env.mjs';

const {
  errorText, escapeHtml, formatAlertType, formatDateTime, formatNumber, formatTime,
} = await import('../../../ui/page/format.js');
const { formatBarTime, formatReverseSplitDate } = await import('../../../ui/page/rows.js');

test('time formatting on the 24-hour clock', async (t) => {
  const cases = [
    { fn: 'formatTime', input: '2026-03-02T00:00:00Z', out: '00:00:00' },
    { fn: 'formatTime', input: '2026-03-02T00:05:07Z', out: '00:05:07' },
    { fn: 'formatTime', input: '2026-03-02T12:00:00Z', out: '12:00:00' },
    { fn: 'formatTime', input: '2026-03-02T23:59:59.999Z', out: '23:59:59' },
    { fn: 'formatTime', input: '2026-03-02T09:30:00-05:00', out: '14:30:00' },
    { fn: 'formatTime', input: 'garbage', out: '' },
    { fn: 'formatDateTime', input: '2026-03-02T00:05:07Z', out: '2026-03-02 00:05:07' },
    { fn: 'formatDateTime', input: '2026-12-31T23:00:00-02:00', out: '2027-01-01 01:00:00' },
    { fn: 'formatDateTime', input: '', out: '' },
    { fn: 'formatDateTime', input: null, out: '' },
    { fn: 'formatBarTime', input: null, out: '-' },
    { fn: 'formatBarTime', input: '2026-03-02T00:00:01Z', out: '00:00:01' },
    { fn: 'formatReverseSplitDate', input: '2026-03-02T00:00:00Z', out: '03/02' },
    { fn: 'formatReverseSplitDate', input: '2025-11-20T12:00:00Z', out: '11/20' },
    { fn: 'formatReverseSplitDate', input: null, out: '-' },
    { fn: 'escapeHtml', input: 'a&b<c>d\u00a0"e\'', out: 'a&amp;b&lt;c&gt;d&nbsp;"e\'' },
  ];
  assert.equal(process.env.TZ, 'UTC');
  const functions = { formatTime, formatDateTime, formatBarTime, formatReverseSplitDate, escapeHtml };
  for (const c of cases) {
    await t.test(`${c.fn}(${c.input})`, () => {
      assert.equal(functions[c.fn](c.input), c.out);
    });
  }
});


test('kind captions and badge classes', () => {
  assert.deepEqual(formatAlertType('micro_squeeze'), { text: 'μSQZ', className: 'type-msq' });
  assert.deepEqual(formatAlertType('open_momentum'), { text: 'OM', className: 'type-om' });
  // Another kind shows as its own text; nothing from the object's prototype.
  assert.deepEqual(formatAlertType('gap_up'), { text: 'gap_up', className: '' });
  assert.deepEqual(formatAlertType('toString'), { text: 'toString', className: '' });
  assert.deepEqual(formatAlertType(null), { text: '', className: '' });
});

test('formatNumber gives short texts from a thousand up and the locale form below', () => {
  const cases = [
    [null, '-'], [undefined, '-'], [0, '0'], [500, '500'], [999, '999'], [999.5, '999.5'], [1000, '1.0K'],
    [1500, '1.5K'], [999999, '1000.0K'], [1e6, '1.00M'], [2500000, '2.50M'], [999999999, '1000.00M'],
    [1e9, '1.00B'], [1234567890123, '1234.57B'], [-5000, '-5,000'], [-2500000, '-2,500,000'],
  ];
  for (const [n, text] of cases) assert.equal(formatNumber(n), text, String(n));
});

test('the text of a failure: a rejected command\'s text, an error\'s message, else the value as String shows it', () => {
  const cases = [
    ['API returned status 404 Not Found', 'API returned status 404 Not Found'],
    ['', ''],
    [new Error('the profile is not an object'), 'the profile is not an object'],
    [new TypeError('x is not a function'), 'x is not a function'],
    [{ message: 'from an object' }, 'from an object'],
    [{ code: 1 }, '[object Object]'],
    [null, 'null'],
    [undefined, 'undefined'],
    [42, '42'],
  ];
  for (const [error, text] of cases) assert.equal(errorText(error), text, String(error));
});

test('a shown text is cut to its first MAX_SHOWN_TEXT characters and "..."', async (t) => {
  const { clipText, MAX_SHOWN_TEXT } = await import('../../../ui/page/format.js');
  const n = MAX_SHOWN_TEXT;
  const cases = [
    { name: 'a short text', text: 'AAPL', shown: 'AAPL' },
    { name: 'exactly the bound', text: 'a'.repeat(n), shown: 'a'.repeat(n) },
    { name: 'one more', text: `${'a'.repeat(n)}b`, shown: `${'a'.repeat(n)}...` },
    { name: '100 KB', text: 'c'.repeat(100000), shown: `${'c'.repeat(n)}...` },
    { name: 'a character of two code units across the bound stays whole or goes',
      text: `${'a'.repeat(n - 1)}😀tail`, shown: `${'a'.repeat(n - 1)}...` },
    { name: 'a character of two code units just inside', text: `${'a'.repeat(n - 2)}😀tail`, shown: `${'a'.repeat(n - 2)}😀...` },
    { name: 'a number', text: 42, shown: '42' },
  ];
  for (const c of cases) await t.test(c.name, () => assert.equal(clipText(c.text), c.shown));
});
