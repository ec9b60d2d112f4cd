// SPDX-License-Identifier: Apache-2.0
//
// The changes view's script without a browser: the line diff, the word and
// character count and its wording. The script is its block of the page,
// evaluated as plain script text. Its rendering is checked in the browsers by
// changes-view.test.mjs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { changesScript } from './page-source.mjs';

const SOURCE = changesScript();
const { lineDiff, countText, formatCount } =
  new Function(`${SOURCE}; return { lineDiff, renderChanges, countText, formatCount };`)();

// A run as [type, oldStart, newStart, lines], easier to read in a table.
const brief = (runs) => (runs.tooMany ? runs : runs.map((r) => [r.type, r.oldStart, r.newStart, r.lines]));
const numbered = (from, to, prefix = 'line ') => Array.from({ length: to - from }, (_, i) => `${prefix}${from + i}`);
const text = (lines) => lines.join('\n');

test('lineDiff finds the runs of removed, added and unchanged lines', async (t) => {
  const many = numbered(0, 1000);
  const changed = many.slice();
  changed[500] = 'line 500, rewritten';
  const cases = [
    { name: 'equal texts', old: 'a\nb', new: 'a\nb', runs: [['same', 0, 0, ['a', 'b']]] },
    { name: 'both empty', old: '', new: '', runs: [] },
    { name: 'nothing before: every line added', old: '', new: 'a\nb\n', runs: [['ins', 0, 0, ['a', 'b', '']]] },
    { name: 'nothing after: every line removed', old: 'a\nb', new: '', runs: [['del', 0, 0, ['a', 'b']]] },
    {
      name: 'one line changed in the middle of many',
      old: text(many),
      new: text(changed),
      runs: [
        ['same', 0, 0, many.slice(0, 500)],
        ['del', 500, 500, ['line 500']],
        ['ins', 501, 500, ['line 500, rewritten']],
        ['same', 501, 501, many.slice(501)],
      ],
    },
    {
      name: 'lines added at the head',
      old: 'c\nd', new: 'a\nb\nc\nd', runs: [['ins', 0, 0, ['a', 'b']], ['same', 0, 2, ['c', 'd']]],
    },
    {
      name: 'lines added at the tail',
      old: 'a\nb', new: 'a\nb\nc', runs: [['same', 0, 0, ['a', 'b']], ['ins', 2, 2, ['c']]],
    },
    {
      name: 'a line end added at the end shows as an empty last line',
      old: 'a\nb', new: 'a\nb\n', runs: [['same', 0, 0, ['a', 'b']], ['ins', 2, 2, ['']]],
    },
    {
      name: 'CRLF, CR and LF line ends end the same lines',
      old: 'a\r\n\r\nb\r\n', new: 'a\n\rb\n', runs: [['same', 0, 0, ['a', '', 'b', '']]],
    },
    {
      name: 'CRLF against LF with a change: only the changed line differs',
      old: 'a\r\nb\r\nc\r\n', new: 'a\nB\nc\n',
      runs: [['same', 0, 0, ['a']], ['del', 1, 1, ['b']], ['ins', 2, 1, ['B']], ['same', 2, 2, ['c', '']]],
    },
    {
      name: 'spaces and a lone carriage return inside a line count',
      old: 'a \nb', new: 'a\nb',
      runs: [['del', 0, 0, ['a ']], ['ins', 1, 0, ['a']], ['same', 1, 1, ['b']]],
    },
    {
      name: 'repeated identical lines: the one line taken out',
      old: '\n\n\nx\n\n\n', new: '\n\n\n\n\n',
      runs: [['same', 0, 0, ['', '', '']], ['del', 3, 3, ['x']], ['same', 4, 3, ['', '', '']]],
    },
    {
      name: 'repeated identical lines: a copy added among copies',
      old: 'x\nx\ny\nx', new: 'x\nx\nx\ny\nx',
      runs: [['same', 0, 0, ['x', 'x']], ['ins', 2, 2, ['x']], ['same', 2, 3, ['y', 'x']]],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.deepEqual(brief(lineDiff(c.old, c.new, 100)), c.runs));
  }
});

test('lineDiff gives up past its budget and counts the differing stretch', async (t) => {
  const around = (middle) => text(['top', ...middle, 'bottom']);
  const cases = [
    // Four lines replaced by four: an edit distance of 8.
    { name: 'distance 8, budget 8', old: 'a\nb\nc\nd', new: 'e\nf\ng\nh', budget: 8, tooMany: false },
    {
      name: 'distance 8, budget 7', old: 'a\nb\nc\nd', new: 'e\nf\ng\nh', budget: 7,
      tooMany: { tooMany: true, differing: 4 },
    },
    {
      name: 'the count leaves out the unchanged head and tail and takes the longer side',
      old: around(['a', 'b']), new: around(['c', 'd', 'e', 'f', 'g']), budget: 3,
      tooMany: { tooMany: true, differing: 5 },
    },
    {
      name: 'lengths alone further apart than the budget',
      old: around(['a']), new: around(numbered(0, 10)), budget: 5,
      tooMany: { tooMany: true, differing: 10 },
    },
    // Nothing needs searching when one side of the changed stretch is empty.
    { name: 'an all-new text is shown whatever the budget', old: '', new: text(numbered(0, 50)), budget: 1, tooMany: false },
    { name: 'an all-removed stretch too', old: around(numbered(0, 50)), new: around([]), budget: 1, tooMany: false },
    { name: 'a budget of 0 takes equal lines only', old: 'a\nb', new: 'a\nb', budget: 0, tooMany: false },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const result = lineDiff(c.old, c.new, c.budget);
      if (c.tooMany) assert.deepEqual(result, c.tooMany);
      else assert.ok(Array.isArray(result), JSON.stringify(result));
    });
  }
  await t.test('two unrelated long texts come back as too many, not as a diff', () => {
    const result = lineDiff(text(numbered(0, 20000, 'old ')), text(numbered(0, 19000, 'new ')));
    assert.deepEqual(result, { tooMany: true, differing: 20000 });
  });
});

// A seeded generator, so that a failure can be run again.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A text of up to `most` lines drawn from `alphabet` (few letters: many
// repeats), joined by a random mix of line ends.
function randomText(next, most, alphabet) {
  const count = Math.floor(next() * (most + 1));
  let out = '';
  for (let i = 0; i < count; i++) {
    if (i > 0) out += ['\n', '\n', '\r\n', '\r'][Math.floor(next() * 4)];
    out += alphabet[Math.floor(next() * alphabet.length)];
  }
  return out;
}

const lines = (t) => (t === '' ? [] : t.split(/\r\n|\r|\n/));

// The least number of lines removed plus lines added, by the textbook table.
function distance(a, b) {
  let row = new Array(b.length + 1).fill(0);
  for (let i = a.length - 1; i >= 0; i--) {
    const next = new Array(b.length + 1).fill(0);
    for (let j = b.length - 1; j >= 0; j--) next[j] = a[i] === b[j] ? row[j + 1] + 1 : Math.max(row[j], next[j + 1]);
    row = next;
  }
  return a.length + b.length - 2 * row[0];
}

// Checks that runs turn old into new: every 'same' and 'del' line is the old
// text's line at its place, the 'ins' lines and the 'same' lines give the new
// text, runs follow each other without gaps and never repeat a type. Returns
// the number of lines removed and added.
function replay(runs, oldLines, newLines) {
  let x = 0;
  let y = 0;
  let edits = 0;
  let last = null;
  for (const { type, oldStart, newStart, lines: run } of runs) {
    assert.notEqual(type, last, 'two runs of one type in a row');
    assert.ok(run.length > 0, 'an empty run');
    assert.deepEqual([oldStart, newStart], [x, y], `${type} run starts out of place`);
    if (type !== 'ins') assert.deepEqual(run, oldLines.slice(x, x + run.length), `${type} run is not the old text's`);
    if (type !== 'del') assert.deepEqual(run, newLines.slice(y, y + run.length), `${type} run is not the new text's`);
    if (type !== 'ins') x += run.length;
    if (type !== 'del') y += run.length;
    if (type !== 'same') edits += run.length;
    last = type;
  }
  assert.deepEqual([x, y], [oldLines.length, newLines.length], 'the runs leave lines over');
  return edits;
}

test('lineDiff on random texts: its runs turn the old text into the new by fewest lines, within budget', async (t) => {
  const kinds = [
    { name: 'short texts of three letters', seed: 1, cases: 4000, most: 12, alphabet: ['a', 'b', 'c'] },
    { name: 'short texts with empty lines', seed: 2, cases: 4000, most: 12, alphabet: ['', '', 'x', 'y z'] },
    { name: 'longer texts of uneven length', seed: 3, cases: 300, most: 150, alphabet: ['a', 'b', 'c', 'd', 'e', ''] },
  ];
  for (const kind of kinds) {
    await t.test(kind.name, () => {
      const next = random(kind.seed);
      for (let i = 0; i < kind.cases; i++) {
        const before = randomText(next, kind.most, kind.alphabet);
        // Often an edited copy of the old text, as drafts are; sometimes
        // another text entirely.
        const after = next() < 0.3 ? randomText(next, kind.most, kind.alphabet)
          : lines(before).map((l) => (next() < 0.15 ? kind.alphabet[Math.floor(next() * kind.alphabet.length)] : l))
            .filter(() => next() > 0.1).join('\n');
        const oldLines = lines(before);
        const newLines = lines(after);
        const least = distance(oldLines, newLines);
        const budget = Math.floor(next() * (least + 4));
        const where = `case ${i}: ${JSON.stringify({ before, after, budget })}`;
        const result = lineDiff(before, after, budget);
        if (result.tooMany) {
          assert.ok(least > budget, `gave up at distance ${least} within budget, ${where}`);
          assert.ok(oldLines.length > 0 && newLines.length > 0, `gave up on a one-sided change, ${where}`);
          continue;
        }
        const edits = replay(result, oldLines, newLines);
        assert.equal(edits, least, `not a shortest diff, ${where}`);
        const oneSided = distance(oldLines, newLines) === Math.abs(oldLines.length - newLines.length);
        assert.ok(least <= budget || oneSided, `went past the budget, ${where}`);
      }
    });
  }
});

test('countText counts words and characters as a writer\'s editor does', async (t) => {
  const cases = [
    { name: 'empty', text: '', words: 0, characters: 0 },
    { name: 'spaces only', text: ' \t\n ', words: 0, characters: 4 },
    { name: 'words between any kind of space', text: ' two\twords\nand\u00a0more\u3000here ', words: 5, characters: 25 },
    { name: 'punctuation stays in its word', text: 'Tea, by the cup — 2/cup.', words: 6, characters: 24 },
    { name: 'CRLF is one character, as the text area\'s LF is', text: 'a\r\nb\nc\rd', words: 4, characters: 7 },
    { name: 'a character beyond 16 bits is one', text: 'tea \u{1F375}\u{1D49C}', words: 2, characters: 6 },
    { name: 'a combining accent is a character of its own', text: 'cafe\u0301', words: 1, characters: 5 },
    { name: 'a lone surrogate is one character', text: 'a\ud800b', words: 1, characters: 3 },
    { name: 'a zero-width non-joiner keeps a Persian word whole', text: 'کسب\u200cوکار کوچک', words: 2, characters: 13 },
    { name: 'a zero-width space parts words', text: 'one\u200btwo', words: 2, characters: 7 },
    { name: 'each Chinese character is a word; its punctuation is neither', text: '你好，世界。', words: 4, characters: 6 },
    { name: 'kana too, and Latin words among them', text: 'これはPenです。OK', words: 7, characters: 11 },
    { name: 'Korean words are parted by spaces', text: '안녕하세요 세계', words: 2, characters: 8 },
    { name: 'an ideograph beyond 16 bits', text: '\u{20000}\u{20001}', words: 2, characters: 2 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.deepEqual(countText(c.text), { words: c.words, characters: c.characters }));
  }
  await t.test('a long text, in one pass', () => {
    assert.deepEqual(countText('tea by the cup\n'.repeat(200000)), { words: 800000, characters: 3000000 });
  });
});

test('formatCount writes the counts in English with thousands separated', () => {
  assert.equal(formatCount({ words: 0, characters: 0 }), '0 words, 0 characters');
  assert.equal(formatCount({ words: 1, characters: 1 }), '1 word, 1 character');
  assert.equal(formatCount({ words: 1234, characters: 5678 }), '1,234 words, 5,678 characters');
  assert.equal(formatCount(countText('x'.repeat(1234567))), '1 word, 1,234,567 characters');
});
