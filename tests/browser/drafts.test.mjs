// SPDX-License-Identifier: Apache-2.0
//
// What the page says and keeps when local storage fails, when two tabs type
// at once, when the drafts come from another ledger's page or an older
// commit, when Clear would discard text, and when a large text's save waits
// for a pause in typing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { DRAFT_KEY, DraftsNotKept, Session, drafts, entry, fill, shown, template, withState } from './harness.mjs';

let session;
before(async () => { session = await Session.start(); });
after(async () => { await session?.close(); });

const SAVED = 'draft saved locally (not an event)';
const CLEARED = 'local drafts cleared; committed text kept';
const BASE_KEY = 'velm-forms-draft-v1-base';
const ASIDE_KEY = 'velm-forms-draft-v1-aside';

// The text and colour of an element, and whether that colour is the
// warning colour.
async function look(page, selector) {
  return page.evaluate((s) => {
    const element = document.querySelector(s);
    const probe = document.createElement('span');
    probe.style.color = 'var(--warning)';
    document.body.append(probe);
    const warning = getComputedStyle(probe).color;
    probe.remove();
    return {
      text: element.textContent,
      warn: getComputedStyle(element).color === warning,
      buttons: [...element.querySelectorAll('button')].map((b) => b.textContent),
    };
  }, selector);
}

async function stored(page, key) {
  return JSON.parse(await page.evaluate((k) => window.localStorage.getItem(k), key));
}

// Counts the changes made to the status element from now on.
async function watchStatus(page) {
  await page.evaluate(() => {
    window.statusChanges = 0;
    new MutationObserver((records) => { window.statusChanges += records.length; })
      .observe(document.getElementById('state'), { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.statusChanges);
}

// Reloads the page, answering a prompt to stay or leave with accept; returns
// the kinds of the dialogs that came up.
async function reloadAnswering(page, accept) {
  const seen = [];
  const answer = async (dialog) => {
    seen.push(dialog.type());
    if (accept) await dialog.accept(); else await dialog.dismiss();
  };
  page.on('dialog', answer);
  try {
    const loaded = page.reload({ timeout: 30000 }).then(() => 'reloaded', () => 'stayed');
    // A reload that was answered "stay" never ends; one that goes on is
    // waited for whole.
    const outcome = accept ? await loaded : await Promise.race([loaded, sleep(4000).then(() => 'stayed')]);
    return { seen, outcome };
  } finally {
    page.off('dialog', answer);
  }
}

test('a save that local storage refuses says NOT saved, in the warning colour, until a save succeeds', async (t) => {
  // Refuses while window.refuse is true, as a browser with site data blocked
  // does.
  const failures = {
    'its calls throw': `window.refuse = true;
      for (const name of ['getItem', 'setItem', 'removeItem']) {
        const real = Storage.prototype[name];
        Storage.prototype[name] = function (...args) {
          if (window.refuse) throw new DOMException('The operation is insecure.', 'SecurityError');
          return real.apply(this, args);
        };
      }`,
    'it cannot be reached': `window.refuse = true;
      const real = Object.getOwnPropertyDescriptor(window, 'localStorage')
        ?? Object.getOwnPropertyDescriptor(Window.prototype, 'localStorage');
      Object.defineProperty(window, 'localStorage', {
        get() {
          if (window.refuse) throw new DOMException('The operation is insecure.', 'SecurityError');
          return real.get.call(window);
        },
      });`,
  };
  for (const [name, initScript] of Object.entries(failures)) {
    await t.test(name, async () => {
      await session.with(withState({ brainstorming: entry('sheet') }), async ({ page, exported }) => {
        assert.deepEqual((await shown(page)).values, { 'business-plan': '', brainstorming: 'sheet' });
        await page.type('#business-plan', 'typed');
        let status = await look(page, '#state');
        assert.match(status.text, /\bNOT saved\b/);
        assert.match(status.text, /refused local storage - export/);
        assert.ok(status.warn, 'the refusal shows in the warning colour');
        // The same words at every key: the status region is left alone.
        const changes = await watchStatus(page);
        await page.type('#business-plan', ' more');
        assert.equal(await changes(), 0, 'the status was rewritten with the same words');

        // Leaving the page asks first; staying keeps the text.
        const stay = await reloadAnswering(page, false);
        assert.deepEqual(stay.seen, ['beforeunload']);
        assert.equal(stay.outcome, 'stayed');
        assert.equal((await shown(page)).values['business-plan'], 'typed more');
        const { bytes } = await exported();
        assert.match(bytes.toString('utf8'), /"text": "typed more"/);
        // The export's words do not hide the standing warning.
        status = await look(page, '#state');
        assert.match(status.text, /^exported 2 form\(s\) - now run the commit command; draft NOT saved: /);
        assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#state .warn')).fontWeight), '600');

        // Once storing works again, the next input stores and says so.
        await page.evaluate(() => { window.refuse = false; });
        await page.type('#business-plan', '!');
        status = await look(page, '#state');
        assert.equal(status.text, SAVED);
        assert.ok(!status.warn);
        assert.equal(await drafts(page), '{"business-plan":"typed more!","brainstorming":"sheet"}');
        const leave = await reloadAnswering(page, true);
        assert.deepEqual(leave.seen, [], 'nothing to ask once the drafts are kept');
      }, { initScript });
    });
  }
});

// Fills local storage with one other key until at most free characters fit
// beside it.
async function fillStorage(page, free) {
  await page.evaluate((room) => {
    let size = 5400000;
    for (;;) {
      try {
        localStorage.setItem('filler', 'f'.repeat(size));
        break;
      } catch (e) {
        size -= 20000;
      }
    }
    localStorage.setItem('filler', 'f'.repeat(size - room));
  }, free);
}

test('a form whose draft cannot be kept is named, and the other forms\' drafts are kept', async (t) => {
  const cases = [
    {
      // A text over the quota left beside another key.
      name: 'local storage is full',
      setup: (page) => fillStorage(page, 150000),
      big: 'q'.repeat(200000),
      words: /^Business plan NOT saved: local storage is full - export to keep it; the other forms' drafts are saved$/,
    },
    {
      // Well under the quota, but longer than is safe to write.
      name: 'too long to keep safely',
      setup: async () => {},
      big: 'l'.repeat(2100000),
      words: /^Business plan NOT saved: too long to keep safely in this browser - export to keep it; the other forms' drafts are saved$/,
    },
    {
      // Three million characters in many lines: Chromium's own saving of a
      // text area's content for the reload cut the reloaded page off from
      // local storage, so it showed no drafts at all.
      name: 'too long to keep safely, in many lines',
      setup: async () => {},
      big: 'a line of loose thoughts, typed over weeks\n'.repeat(70000),
      // Set as a paste sets it: an editing command per line takes minutes.
      paste: true,
      words: /^Business plan NOT saved: too long to keep safely in this browser - export to keep it; the other forms' drafts are saved$/,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await session.with(template(), async ({ page, reload }) => {
        await page.type('#brainstorming', 'short note');
        // A loaded machine makes Chromium drop now and then the writes of a
        // page made just after it loaded; the harness's reload finds that out
        // and runs the case again.
        await reload();
        // A click, so that the page may ask before it is left, as Firefox
        // lets only a page the person has used do.
        await page.click('#business-plan');
        await c.setup(page);
        if (c.paste) {
          await page.evaluate((text) => {
            const area = document.getElementById('business-plan');
            area.value = text;
            area.dispatchEvent(new InputEvent('input', { inputType: 'insertFromPaste' }));
          }, c.big);
        } else {
          await fill(page, '#business-plan', c.big);
        }
        await page.waitForFunction(() => /NOT/.test(document.getElementById('state').textContent), { timeout: 10000 });
        const status = await look(page, '#state');
        assert.match(status.text, c.words);
        assert.ok(status.warn);
        assert.deepEqual(await stored(page, DRAFT_KEY), { 'business-plan': '', brainstorming: 'short note' });

        // The note typed beside the big text is there after a reload.
        const leave = await reloadAnswering(page, true);
        assert.deepEqual(leave.seen, ['beforeunload']);
        // After a value of millions of characters (the filler), Chromium now
        // and then comes up cut off from local storage: the reloaded page
        // finds nothing stored, whatever it had written.
        const kept = JSON.parse(await drafts(page) ?? '{}');
        if (kept.brainstorming !== 'short note') {
          throw new DraftsNotKept(`the page held the note, but after the reload local storage holds ${JSON.stringify(kept)}`);
        }
        assert.deepEqual((await shown(page)).values, { 'business-plan': '', brainstorming: 'short note' });
      });
    });
  }
});

// A second tab on the page's own file.
async function secondTab(page) {
  const other = await page.browserContext().newPage();
  await other.goto(page.url());
  return other;
}

test('two tabs typing in different forms both keep their text', async () => {
  await session.with(withState({ 'business-plan': entry('committed plan') }), async ({ page }) => {
    const other = await secondTab(page);
    try {
      await page.type('#business-plan', ' from A');
      // The other tab takes the new plan in before anyone types there.
      await other.waitForFunction(() => document.getElementById('business-plan').value === 'committed plan from A',
        { timeout: 5000 });
      await other.type('#brainstorming', 'sheet from B');
      await page.waitForFunction(() => document.getElementById('brainstorming').value === 'sheet from B',
        { timeout: 5000 });
      await page.reload();
      assert.deepEqual((await shown(page)).values,
        { 'business-plan': 'committed plan from A', brainstorming: 'sheet from B' });
    } finally {
      await other.close();
    }
  });
});

test('Clear in one tab clears the others, and their next key does not bring the drafts back', async () => {
  const doc = { 'business-plan': entry('committed plan'), brainstorming: entry('committed sheet') };
  await session.with(withState(doc), async ({ page }) => {
    const other = await secondTab(page);
    try {
      await page.type('#business-plan', ' and more');
      await other.waitForFunction(() => document.getElementById('business-plan').value.endsWith(' and more'),
        { timeout: 5000 });
      page.on('dialog', (dialog) => dialog.accept());
      // A tab in the background may not show its dialogs.
      await page.bringToFront();
      await page.click('#clear');
      await other.waitForFunction(() => document.getElementById('business-plan').value === 'committed plan',
        { timeout: 5000 });
      assert.equal((await shown(other)).state, 'local drafts cleared in another tab; committed text shown');
      await other.type('#brainstorming', '!');
      assert.deepEqual(await stored(other, DRAFT_KEY),
        { 'business-plan': 'committed plan', brainstorming: 'committed sheet!' });
    } finally {
      await other.close();
    }
  });
});

test('an edited draft of another commit is flagged; discarding it keeps it aside for the page it belongs to', async (t) => {
  const alpha = {
    'business-plan': entry('alpha plan', { event: 'aaaa1111' }),
    brainstorming: entry('alpha sheet', { event: 'aaaa2222' }),
  };
  const beta = {
    'business-plan': entry('beta plan', { event: 'bbbb1111' }),
    brainstorming: entry('beta sheet', { event: 'bbbb2222' }),
  };
  const alphaLater = { ...alpha, 'business-plan': entry('alpha plan v2', { event: 'aaaa3333' }) };
  const cases = [
    { name: 'another ledger\'s page', next: beta, plan: /started from committed event aaaa1111, not from event bbbb1111 shown below/ },
    { name: 'an older commit of the same ledger', next: alphaLater, plan: /started from committed event aaaa1111, not from event aaaa3333 shown below/ },
    { name: 'a page with nothing committed', next: {}, plan: /started from committed event aaaa1111, not from this page, which has nothing committed here/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await session.with(withState(alpha), async ({ page, file, open }) => {
        assert.deepEqual((await look(page, '#d-business-plan')).text, '', 'no draft, nothing to say');
        await page.type('#business-plan', ', edited');
        let note = await look(page, '#d-business-plan');
        assert.equal(note.text, 'draft: differs from the committed text below');
        assert.ok(!note.warn);
        assert.deepEqual(await stored(page, BASE_KEY), {
          'business-plan': { base: 'aaaa1111', edited: true, exported: [] },
          brainstorming: { base: 'aaaa2222', edited: false, exported: [] },
        });

        const committedPlan = c.next['business-plan']?.text ?? '';
        const committedSheet = c.next.brainstorming?.text ?? '';
        await open(withState(c.next));
        // The edited draft wins at load and is flagged; the untouched form
        // follows the page's own commit.
        assert.deepEqual((await shown(page)).values, { 'business-plan': 'alpha plan, edited', brainstorming: committedSheet });
        note = await look(page, '#d-business-plan');
        assert.match(note.text, c.plan);
        assert.ok(note.warn, 'the note shows in the warning colour');
        assert.equal(note.buttons.length, 1);
        assert.equal((await look(page, '#d-brainstorming')).text, '');

        await page.click('#d-business-plan button');
        assert.deepEqual((await shown(page)).values, { 'business-plan': committedPlan, brainstorming: committedSheet });
        assert.equal((await look(page, '#d-business-plan')).text, '');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'business-plan', 'focus stays in the form');
        assert.deepEqual(await stored(page, DRAFT_KEY), { 'business-plan': committedPlan, brainstorming: committedSheet });
        assert.deepEqual((await stored(page, ASIDE_KEY)).map((d) => [d.form, d.base, d.text]),
          [['business-plan', 'aaaa1111', 'alpha plan, edited']]);

        // Alpha's page finds its draft again, where this engine shares the
        // drafts with the other page.
        await open(withState(alpha), join(dirname(file), 'alpha.html'));
        const values = (await shown(page)).values;
        if (session.engine === 'chromium') assert.equal(values['business-plan'], 'alpha plan, edited');
        // Typed on there, it is written back and leaves the aside list.
        await page.type('#business-plan', '!');
        assert.equal(JSON.parse(await drafts(page))['business-plan'], `${values['business-plan']}!`);
        if (session.engine === 'chromium') assert.equal(await page.evaluate((k) => localStorage.getItem(k), ASIDE_KEY), null);
      });
    });
  }
});

test('Clear asks first when it would discard text, and keeps everything when dismissed', async (t) => {
  const doc = { 'business-plan': entry('committed plan') };
  for (const accept of [false, true]) {
    await t.test(accept ? 'accepted' : 'dismissed', async () => {
      await session.with(withState(doc), async ({ page }) => {
        await page.type('#brainstorming', 'an idea');
        const before = await drafts(page);
        const asked = [];
        page.on('dialog', async (dialog) => {
          asked.push([dialog.type(), dialog.message()]);
          if (accept) await dialog.accept(); else await dialog.dismiss();
        });
        await page.click('#clear');
        assert.equal(asked.length, 1);
        assert.equal(asked[0][0], 'confirm');
        assert.match(asked[0][1], /every forms page opened in this browser/);
        assert.match(asked[0][1], /cannot be undone/);
        const got = await shown(page);
        if (accept) {
          assert.deepEqual(got.values, { 'business-plan': 'committed plan', brainstorming: '' });
          assert.equal(got.state, CLEARED);
          assert.equal(await drafts(page), null);
        } else {
          assert.deepEqual(got.values, { 'business-plan': 'committed plan', brainstorming: 'an idea' });
          assert.equal(got.state, 'nothing cleared; the drafts stay');
          assert.equal(await drafts(page), before);
        }
        // With nothing left to discard, Clear does not ask.
        if (accept) {
          await page.click('#clear');
          assert.equal(asked.length, 1);
        }
      });
    });
  }
});

test('a large text is stored at most twice a second while typing goes on, and at once when the page goes away', async () => {
  const big = 'b'.repeat(300000);
  // Counts the writes of the drafts.
  const initScript = `window.draftWrites = 0;
    const real = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'velm-forms-draft-v1') window.draftWrites += 1;
      return real.call(this, key, value);
    };`;
  await session.with(template(), async ({ page }) => {
    await fill(page, '#business-plan', big);
    await page.waitForFunction((n) => (localStorage.getItem('velm-forms-draft-v1') || '').length > n,
      { timeout: 5000 }, big.length);
    const before = await page.evaluate(() => window.draftWrites);
    const start = Date.now();
    const keys = 'abcdefghijklmnopqrst';
    await page.type('#business-plan', keys, { delay: 20 });
    const elapsed = Date.now() - start;
    const writes = await page.evaluate(() => window.draftWrites) - before;
    assert.ok(writes <= Math.floor(elapsed / 500) + 1, `${writes} writes in ${elapsed} ms of typing`);
    // Leaving the page stores what is not stored yet.
    await page.reload();
    assert.equal((await shown(page)).values['business-plan'], big + keys);
  }, { initScript });
});

test('a form nobody edited is never NOT saved, however long its committed text', async () => {
  const long = 'a committed plan line\n'.repeat(100000);
  await session.with(withState({ 'business-plan': entry(long) }), async ({ page }) => {
    await page.type('#brainstorming', 'an idea');
    await page.waitForFunction((saved) => document.getElementById('state').textContent === saved, { timeout: 10000 }, SAVED);
    const status = await look(page, '#state');
    assert.ok(!status.warn);
    assert.equal(JSON.parse(await drafts(page)).brainstorming, 'an idea');
    const leave = await reloadAnswering(page, true);
    assert.deepEqual(leave.seen, [], 'leaving asks nothing: no typed text is at risk');
    assert.deepEqual((await shown(page)).values, { 'business-plan': long, brainstorming: 'an idea' });
  });
});

test('two windows typing at the same time, one in each form, keep every key', async () => {
  const doc = { 'business-plan': entry('plan:'), brainstorming: entry('ideas:') };
  await session.with(withState(doc), async ({ page }) => {
    const other = await secondTab(page);
    try {
      await page.focus('#business-plan');
      await page.keyboard.press('End');
      await other.focus('#brainstorming');
      await other.keyboard.press('End');
      const a = 'abcdefghijklmnopqrst';
      const b = '0123456789ABCDEFGHIJ';
      for (let i = 0; i < a.length; i++) {
        await page.keyboard.type(a[i]);
        await sleep(40 + (i * 37) % 80);
        await other.keyboard.type(b[i]);
        await sleep(40 + (i * 53) % 80);
      }
      await sleep(700);
      const want = { 'business-plan': `plan:${a}`, brainstorming: `ideas:${b}` };
      assert.deepEqual((await shown(page)).values, want);
      assert.deepEqual((await shown(other)).values, want);
      assert.deepEqual(JSON.parse(await drafts(page)), want);
    } finally {
      await other.close();
    }
  });
});

test('a draft is stored when a burst of typing ends, without waiting for the page to be left', async (t) => {
  for (const [name, start] of [['small text', 'note'], ['large text', 'x'.repeat(300000)]]) {
    await t.test(name, async () => {
      await session.with(withState({ brainstorming: entry(start) }), async ({ page }) => {
        await page.focus('#brainstorming');
        await page.keyboard.down('Control');
        await page.keyboard.press('End');
        await page.keyboard.up('Control');
        await page.keyboard.type(' typed');
        // A pause longer than the save's wait, then the tab goes without
        // running any handler, as a crash would take it.
        await sleep(1200);
        const other = await secondTab(page);
        try {
          assert.equal((await shown(other)).values.brainstorming, `${start} typed`);
        } finally {
          await other.close();
        }
      });
    });
  }
});

test('drafts kept aside are bounded: the oldest goes with a warning, and one too long to keep is never replaced unasked', async (t) => {
  const beta = { 'business-plan': entry('beta plan', { event: 'b1b1b1b1' }), brainstorming: entry('beta ideas', { event: 'b2b2b2b2' }) };
  // Storage as another project's page left it: its edited plan in the place
  // of this page's, and, when full, sixteen older drafts kept aside.
  const plant = (planDraft, asideCount) => ({ plan, count }) => {
    localStorage.setItem('velm-forms-draft-v1', JSON.stringify({ 'business-plan': plan, brainstorming: 'beta ideas' }));
    localStorage.setItem('velm-forms-draft-v1-base', JSON.stringify({
      'business-plan': { base: 'a1a1a1a1', edited: true, exported: [] },
      brainstorming: { base: 'b2b2b2b2', edited: false, exported: [] },
    }));
    const aside = [];
    for (let i = 0; i < count; i++) aside.push({ form: 'brainstorming', base: `0ld${i}`, text: `old idea ${i}`, at: i });
    if (count > 0) localStorage.setItem('velm-forms-draft-v1-aside', JSON.stringify(aside));
  };

  await t.test('full: discarding drops the oldest, and says which', async () => {
    await session.with(withState(beta), async ({ page, reload }) => {
      await page.evaluate(plant(), { plan: 'alpha draft', count: 16 });
      await reload();
      assert.equal((await shown(page)).values['business-plan'], 'alpha draft');
      await page.click('#d-business-plan button');
      const status = await look(page, '#state');
      assert.match(status.text, /to make room, dropped the draft of Brainstorming sheet from committed event 0ld0 \(10 characters\) kept aside for another page$/);
      assert.ok(status.warn);
      const aside = await stored(page, ASIDE_KEY);
      assert.equal(aside.length, 16);
      assert.deepEqual(aside.at(-1).text, 'alpha draft');
      assert.ok(!aside.some((d) => d.base === '0ld0'));
    });
  });

  await t.test('too long: the button asks, and typing over it leaves it in place', async () => {
    const long = 'a line of alpha\'s plan\n'.repeat(48000);
    await session.with(withState(beta), async ({ page, reload }) => {
      await page.evaluate(plant(), { plan: long, count: 0 });
      await reload();
      const asked = [];
      let accept = false;
      page.on('dialog', async (dialog) => {
        asked.push(dialog.message());
        if (accept) await dialog.accept(); else await dialog.dismiss();
      });
      await page.click('#d-business-plan button');
      assert.equal(asked.length, 1);
      assert.match(asked[0], /^Discard the draft of Business plan\?\n\nIts 1,104,000 characters, started from committed event a1a1a1a1, cannot be kept aside/);
      assert.equal(JSON.parse(await drafts(page))['business-plan'], long, 'dismissed: the draft stays');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'business-plan');

      // Typed into, the form is this page's, and is not written over the
      // other page's draft.
      await page.keyboard.press('End');
      await page.keyboard.type('!');
      await page.waitForFunction(() => /NOT saved/.test(document.getElementById('state').textContent), { timeout: 10000 });
      assert.match((await look(page, '#state')).text,
        /^Business plan NOT saved: another page's draft stands in its place and is too long to keep aside - export to keep it/);
      assert.equal(JSON.parse(await drafts(page))['business-plan'], long);
    });
  });
});
