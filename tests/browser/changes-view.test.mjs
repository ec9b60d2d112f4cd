// SPDX-License-Identifier: Apache-2.0
//
// The changes view in a browser: the forms page with the region under each
// form in view, and renderChanges filling it. What it shows, how it reads to
// a screen reader and in print, how it looks in both colour schemes, and how
// little it builds for a huge text.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { ENGINE, entry, template, withState } from './harness.mjs';
import { SHOTS, sessionsPerScheme, violations } from './looks.mjs';

// The forms page with the region under each form in view, empty, as the
// "Show changes" button opens it; renderChanges fills it here.
function pageWithChanges() {
  return template().replace(/(<div class="changes-region" id="diff-[a-z-]+"[^>]*) hidden>/g, '$1>');
}
const PAGE = pageWithChanges();

const sessions = sessionsPerScheme();

// Renders the change from before to after into the region under form id.
function render(page, before, after, id = 'business-plan') {
  return page.evaluate((id, before, after) => {
    renderChanges(document, document.getElementById(`diff-${id}`), before, after);
  }, id, before, after);
}

// What the region shows, a row a string: a removed line as "-text", an
// added one as "+text", an unchanged one as " text"; notes and folding lines
// as they read.
function shownRows(page, id = 'business-plan') {
  return page.evaluate((id) => [...document.getElementById(`diff-${id}`).children].flatMap((child) => {
    if (!child.classList.contains('changes-lines')) return [child.textContent];
    return [...child.children].map((row) => {
      if (row.classList.contains('changes-fold')) return row.textContent;
      return { DEL: '-', INS: '+', DIV: ' ' }[row.tagName] + row.querySelector('.changes-text').textContent;
    });
  }), id);
}

const numbered = (from, to) => Array.from({ length: to - from }, (_, i) => `line ${from + i}`);
const text = (lines) => lines.join('\n');

test('renderChanges shows the changed lines with three lines around them and folds the rest', async (t) => {
  const thirty = numbered(1, 31);
  const edited = thirty.filter((l) => l !== 'line 25').map((l) => (l === 'line 10' ? 'line 10, rewritten' : l));
  const cases = [
    {
      name: 'long unchanged stretches folded, a count in each fold',
      before: text(thirty),
      after: text(edited),
      rows: [
        '2 lines removed, 1 line added',
        '\u2026 6 unchanged lines \u2026', ' line 7', ' line 8', ' line 9',
        '-line 10', '+line 10, rewritten',
        ' line 11', ' line 12', ' line 13', '\u2026 8 unchanged lines \u2026', ' line 22', ' line 23', ' line 24',
        '-line 25',
        ' line 26', ' line 27', ' line 28', '\u2026 2 unchanged lines \u2026',
      ],
    },
    {
      name: 'a fold that would hide a single line shows it instead',
      before: text(numbered(1, 17)),
      after: text(numbered(1, 17).map((l) => (l === 'line 5' || l === 'line 13' ? l + '!' : l))),
      rows: [
        '2 lines removed, 2 lines added',
        ' line 1', ' line 2', ' line 3', ' line 4', '-line 5', '+line 5!',
        ' line 6', ' line 7', ' line 8', ' line 9', ' line 10', ' line 11', ' line 12', '-line 13', '+line 13!',
        ' line 14', ' line 15', ' line 16',
      ],
    },
    {
      name: 'nothing committed: every line added, empty ones too',
      before: '',
      after: 'first\n\n  indented\tand tabbed',
      rows: ['3 lines added', '+first', '+', '+  indented\tand tabbed'],
    },
    { name: 'the form emptied: every line removed', before: 'a\nb', after: '', rows: ['2 lines removed', '-a', '-b'] },
    { name: 'equal texts', before: 'a\nb\n', after: 'a\nb\n', rows: ['no changes'] },
    { name: 'nothing on either side', before: '', after: '', rows: ['no changes'] },
    {
      name: 'a committed text with CRLF line ends, the draft the same with LF',
      before: 'a\r\nb\r\n', after: 'a\nb\n', rows: ['line ends changed from CRLF to LF'],
    },
    {
      name: 'a change of line ends said once above the changed lines',
      before: 'a\r\nb\r\nc\r\n', after: 'a\nB\nc\n',
      rows: ['1 line removed, 1 line added', 'line ends changed from CRLF to LF', ' a', '-b', '+B', ' c', ' '],
    },
    { name: 'mixed line ends, mixed otherwise', before: 'a\r\nb\nc', after: 'a\nb\r\nc', rows: ['only line ends changed'] },
    {
      name: 'too different to show',
      before: text(numbered(0, 5000)),
      after: text(numbered(0, 5000).map((l) => `${l}, rewritten`)),
      rows: ['too many changes to show; 5,000 lines differ'],
    },
  ];
  await sessions.light.with(PAGE, async ({ page }) => {
    // One region for all cases: each rendering replaces the one before.
    for (const c of cases) {
      await t.test(c.name, async () => {
        await render(page, c.before, c.after);
        assert.deepEqual(await shownRows(page), c.rows);
      });
    }
  });
});

test('a huge change builds a bounded view: 2,000 lines at most, then how many changed lines are left out', async () => {
  await sessions.light.with(PAGE, async ({ page }) => {
    await render(page, '', text(numbered(0, 100000)));
    const rows = await shownRows(page);
    assert.equal(rows[0], '100,000 lines added');
    assert.deepEqual(rows.slice(1, 3), ['+line 0', '+line 1']);
    assert.equal(rows.length, 1 + 2000 + 1);
    assert.equal(rows[2000], '+line 1999');
    assert.equal(rows[2001], '\u2026 and 98,000 more changed lines \u2026');
    const nodes = await page.evaluate(() => document.getElementById('diff-business-plan').getElementsByTagName('*').length);
    assert.ok(nodes <= 4 * 2000 + 10, `${nodes} elements`);

    // Cut off within a change, the view shows no context after it: the
    // lines left out come between.
    await render(page, 'first\nlast', text(['first', ...numbered(0, 2500), 'last']));
    assert.deepEqual((await shownRows(page)).slice(-2), ['+line 1998', '\u2026 and 501 more changed lines \u2026']);

    // A change to every tenth line of 12,000: each change takes 8 lines with
    // its context, so the view stops after the change whose context would
    // leave no room for another, with the three lines after it.
    const lines = numbered(0, 12000);
    await render(page, text(lines), text(lines.map((l, i) => (i % 10 === 0 ? `${l}, rewritten` : l))));
    const capped = await shownRows(page);
    assert.equal(capped[0], '1,200 lines removed, 1,200 lines added');
    assert.equal(capped.filter((row) => /^[-+ ]/.test(row)).length, 1997);
    assert.deepEqual(capped.slice(-7), [
      ' line 2489', '-line 2490', '+line 2490, rewritten', ' line 2491', ' line 2492', ' line 2493',
      '\u2026 and 1,900 more changed lines \u2026',
    ]);
  });
});

// Every changed line of region id as [the words a screen reader is given for
// its mark, whether the visible sign is hidden from it, the sign, whether the
// sign takes room on the page and the words take none].
function marks(page, id = 'business-plan') {
  return page.evaluate((id) => [...document.querySelectorAll(`#diff-${id} del, #diff-${id} ins`)].map((row) => {
    const sign = row.querySelector('.changes-sign');
    const said = row.querySelector('.changes-said');
    const box = (e) => e.getBoundingClientRect();
    const style = getComputedStyle(said);
    return [
      style.display !== 'none' && style.visibility !== 'hidden' ? said.textContent : null,
      sign.getAttribute('aria-hidden'),
      sign.textContent,
      box(sign).width > 0 && box(said).width <= 1 && box(said).height <= 1,
    ];
  }), id);
}

test('each change is marked in words for screen readers and by a sign that prints', async () => {
  await sessions.light.with(PAGE, async ({ page }) => {
    await render(page, 'a\nb\nc', 'a\nB\nc\nd');
    const want = [['removed: ', 'true', '-', true], ['added: ', 'true', '+', true], ['added: ', 'true', '+', true]];
    assert.deepEqual(await marks(page), want);
    if (ENGINE === 'chromium') {
      // What a screen reader reads: the words, not the signs.
      const tree = await page.accessibility.snapshot({
        root: await page.$('#diff-business-plan .changes-lines'), interestingOnly: false,
      });
      const words = [];
      (function walk(node) {
        if (node.role === 'StaticText' || node.role === 'text') words.push(node.name);
        for (const child of node.children ?? []) walk(child);
      })(tree);
      assert.deepEqual(words.map((w) => w.trim()), ['a', 'removed:', 'b', 'added:', 'B', 'c', 'added:', 'd']);
      await page.emulateMediaType('print');
    } else {
      // Firefox takes no print media from the automation protocol: the
      // page's print rules are applied to the screen instead.
      await page.evaluate(() => {
        for (const rule of document.styleSheets[0].cssRules) {
          if (rule.media?.mediaText === 'print') rule.media.mediaText = 'all';
        }
      });
    }
    assert.deepEqual(await marks(page), want);
  });
});

test('a long line wraps inside the region on a narrow screen, and right-to-left lines keep their order', async () => {
  const persian = 'می\u200cخواهم یک کسب\u200cوکار کوچک راه بیندازم.';
  await sessions.light.with(PAGE, async ({ page }) => {
    await render(page, `short\n${persian}`,
      `short\n    indented\n${'a long line without a break '.repeat(40)}\n${persian}!`);
    const sizes = await page.evaluate(() => {
      const lines = document.querySelector('#diff-business-plan .changes-lines');
      return { inner: lines.scrollWidth, outer: lines.clientWidth, page: document.documentElement.scrollWidth, view: innerWidth };
    });
    assert.ok(sizes.inner <= sizes.outer, `the lines are ${sizes.inner}px wide in a ${sizes.outer}px region`);
    assert.ok(sizes.page <= sizes.view, `the page is ${sizes.page}px wide in a ${sizes.view}px view`);
    // Spaces are kept: an indented line starts four characters in.
    const indent = await page.evaluate(() => {
      const texts = [...document.querySelectorAll('#diff-business-plan .changes-text')];
      const plain = texts.find((t) => t.textContent === 'short');
      const indented = texts.find((t) => t.textContent === '    indented');
      const left = (node, i) => {
        const range = document.createRange();
        range.setStart(node.firstChild, i);
        range.setEnd(node.firstChild, i + 1);
        return range.getBoundingClientRect();
      };
      return { by: left(indented, 4).left - left(plain, 0).left, char: left(plain, 0).width };
    });
    assert.ok(Math.abs(indent.by - 4 * indent.char) < 1, JSON.stringify(indent));
    // The Persian line's closing ".!" stands at the left end of its last
    // row, where a right-to-left sentence ends, not after its first word on
    // the right.
    const end = await page.evaluate(() => {
      const text = [...document.querySelectorAll('#diff-business-plan ins .changes-text')].pop().firstChild;
      const box = (i) => {
        const range = document.createRange();
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        return range.getBoundingClientRect();
      };
      const boxes = Array.from({ length: text.length }, (_, i) => box(i));
      const last = boxes[text.length - 1];
      const row = boxes.filter((b) => b.width > 0 && Math.abs(b.top - last.top) < 2);
      return { marks: Math.min(last.left, boxes[text.length - 2].left), row: Math.min(...row.map((b) => b.left)) };
    });
    assert.ok(end.marks <= end.row + 1, JSON.stringify(end));
  }, { viewport: { width: 360, height: 800 } });
});

for (const scheme of ['light', 'dark']) {
  test(`${scheme} scheme: screenshot of the view, and no accessibility violations`, async () => {
    await sessions[scheme].with(PAGE, async ({ page }) => {
      const plan = text(['# Tea by the cup', '', ...numbered(1, 12), 'A cart at the station, mornings only.', ...numbered(12, 20)]);
      await render(page, plan, plan.replace('mornings only.', 'mornings and evenings.').replace('line 3\n', ''));
      await render(page, '', 'names: Steam, Leaf & Co\nمی\u200cخواهم یک کسب\u200cوکار کوچک راه بیندازم.', 'brainstorming');
      await page.screenshot({ path: join(SHOTS, `changes-${scheme}.png`), fullPage: true });
      assert.deepEqual(await violations(page), []);
    });
  });
}

test('"Show changes" opens the view under its form, follows typing, and closes with the same button; the count follows too', async () => {
  const doc = { 'business-plan': entry('one\ntwo\nthree', { event: 'e1e1e1e1' }) };
  await sessions.light.with(withState(doc), async ({ page }) => {
    const state = (id) => page.evaluate((i) => {
      const button = document.getElementById(`changes-${i}`);
      const region = document.getElementById(`diff-${i}`);
      return {
        expanded: button.getAttribute('aria-expanded'),
        controls: button.getAttribute('aria-controls'),
        label: button.textContent,
        hidden: region.hidden,
        count: document.getElementById(`n-${i}`).textContent,
      };
    }, id);
    assert.deepEqual(await state('business-plan'), {
      expanded: 'false', controls: 'diff-business-plan', label: 'Show changes', hidden: true, count: '3 words, 13 characters',
    });
    assert.equal((await state('brainstorming')).count, '0 words, 0 characters');

    // From the form, the button is the next stop of the Tab key.
    await page.focus('#business-plan');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'changes-business-plan');
    await page.keyboard.press('Enter');
    assert.deepEqual(await state('business-plan'), {
      expanded: 'true', controls: 'diff-business-plan', label: 'Show changes', hidden: false, count: '3 words, 13 characters',
    });
    assert.deepEqual(await shownRows(page), ['no changes']);

    await page.focus('#business-plan');
    await page.keyboard.down('Control');
    await page.keyboard.press('End');
    await page.keyboard.up('Control');
    await page.keyboard.press('Enter');
    await page.keyboard.type('four');
    assert.deepEqual((await shownRows(page)).slice(-4), [' one', ' two', ' three', '+four']);
    assert.equal((await state('business-plan')).count, '4 words, 18 characters');

    await page.click('#changes-business-plan');
    assert.deepEqual(await state('business-plan'), {
      expanded: 'false', controls: 'diff-business-plan', label: 'Show changes', hidden: true, count: '4 words, 18 characters',
    });

    // Nothing committed: every line is added.
    await page.type('#brainstorming', 'an idea');
    await page.click('#changes-brainstorming');
    assert.deepEqual((await shownRows(page, 'brainstorming')).slice(-1), ['+an idea']);
  });
});

test('a change in one line of a 1 MB text shows as that one line', async () => {
  const lines = Array.from({ length: 15000 }, (_, i) => `${String(i).padStart(6, '0')} a line of the plan, long enough to make a megabyte in all.`);
  const committed = lines.join('\n');
  await sessions.light.with(withState({ 'business-plan': entry(committed) }), async ({ page }) => {
    await page.evaluate(() => {
      const area = document.getElementById('business-plan');
      area.setSelectionRange(7, 8);
      area.focus();
    });
    await page.keyboard.type('A');
    await page.click('#changes-business-plan');
    await page.waitForFunction(() => document.querySelectorAll('#diff-business-plan del, #diff-business-plan ins').length === 2,
      { timeout: 20000 });
    const rows = await shownRows(page);
    assert.ok(rows.includes(`-${lines[0]}`));
    assert.ok(rows.includes(`+${lines[0].slice(0, 7)}A${lines[0].slice(8)}`));
  });
});
