// SPDX-License-Identifier: Apache-2.0
//
// Drafts of two projects in one browser: the pages of two ledgers (alpha and
// beta) in one folder, as two files. Chromium shares one local storage among
// every local file, so each page meets the other's drafts there; Firefox
// keeps one per file, and the same steps must come out the same. Also: a form
// nobody touched follows a colleague's newer commit, and committed text with
// CR or CRLF line ends is exported as it was committed.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, drafts, entry, shown, withState } from './harness.mjs';

let session;
before(async () => { session = await Session.start(); });
after(async () => { await session?.close(); });

const alpha = {
  'business-plan': entry('Alpha plan, as committed.', { event: 'a1a1a1a1' }),
  brainstorming: entry('Alpha ideas.', { event: 'a2a2a2a2' }),
};
const beta = {
  'business-plan': entry('Beta plan, as committed.', { event: 'b1b1b1b1' }),
  brainstorming: entry('Beta ideas.', { event: 'b2b2b2b2' }),
};
const WORK = 'ALPHA WORK, an hour of it.';
const DIFFERS = 'draft: differs from the committed text below';

// Replaces the whole text of a form with keys: select all, then type.
async function retype(page, id, text) {
  await page.focus(`#${id}`);
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyA');
  await page.keyboard.up('Control');
  await page.keyboard.type(text);
}

async function note(page, id) {
  return page.evaluate((i) => {
    const box = document.getElementById(`d-${i}`);
    return { text: box.firstChild?.textContent ?? '', warn: box.classList.contains('warn') };
  }, id);
}

async function plan(page) {
  return (await shown(page)).values['business-plan'];
}

test('alpha\'s work survives beta\'s page: retyped over, discarded, and typed on again in turn', async (t) => {
  for (const how of ['retyped', 'discarded']) {
    await t.test(how, async () => {
      await session.with(withState(alpha), async ({ page, file, open }) => {
        const alphaFile = file;
        const betaFile = join(dirname(file), 'beta.html');
        const shared = session.engine === 'chromium';
        await retype(page, 'business-plan', WORK);

        await open(withState(beta), betaFile);
        if (shared) {
          assert.equal(await plan(page), WORK);
          const flagged = await note(page, 'business-plan');
          assert.match(flagged.text, /^This draft was started from committed event a1a1a1a1, not from event b1b1b1b1/);
          assert.ok(flagged.warn);
        } else {
          assert.equal(await plan(page), beta['business-plan'].text);
        }
        if (how === 'retyped') {
          await retype(page, 'business-plan', 'Beta plan, v2.');
        } else if (shared) {
          await page.click('#d-business-plan button');
          assert.equal(await page.evaluate(() => document.activeElement.id), 'business-plan');
        }
        const betaPlan = how === 'retyped' ? 'Beta plan, v2.' : beta['business-plan'].text;
        assert.equal(await plan(page), betaPlan);
        assert.deepEqual(await note(page, 'business-plan'),
          { text: how === 'retyped' ? DIFFERS : '', warn: false });

        // Alpha's page finds alpha's work, as it was, and not flagged.
        await open(withState(alpha), alphaFile);
        assert.equal(await plan(page), WORK);
        assert.deepEqual(await note(page, 'business-plan'), { text: DIFFERS, warn: false });
        assert.equal((await shown(page)).values.brainstorming, alpha.brainstorming.text);

        // And beta's page still finds beta's, also after alpha typed on. A
        // discarded draft was beta's committed text: there alpha's newer work
        // shows, flagged again.
        await open(withState(beta), betaFile);
        assert.equal(await plan(page), betaPlan);
        await open(withState(alpha), alphaFile);
        await page.focus('#business-plan');
        await page.keyboard.press('End');
        await page.keyboard.type(' More.');
        await open(withState(beta), betaFile);
        if (how === 'retyped' || !shared) {
          assert.equal(await plan(page), betaPlan);
        } else {
          assert.equal(await plan(page), `${WORK} More.`);
          assert.ok((await note(page, 'business-plan')).warn);
        }
        await open(withState(alpha), alphaFile);
        assert.equal(await plan(page), `${WORK} More.`);

        // Clear names everything it would discard, the other page's too.
        const asked = [];
        page.on('dialog', async (dialog) => { asked.push(dialog.message()); await dialog.dismiss(); });
        await page.click('#clear');
        assert.equal(asked.length, 1);
        assert.match(asked[0], /- Business plan: 32 characters typed\n/);
        if (shared && how === 'retyped') assert.match(asked[0], /- 1 draft kept aside for other pages\n/);
        assert.equal(await plan(page), `${WORK} More.`);
      });
    });
  }
});

test('with both pages open, beta\'s saves never change alpha\'s tab', async () => {
  await session.with(withState(alpha), async ({ page, file }) => {
    const betaFile = join(dirname(file), 'beta.html');
    await retype(page, 'business-plan', WORK);
    const betaTab = await page.browserContext().newPage();
    try {
      const { writeFileSync } = await import('node:fs');
      writeFileSync(betaFile, withState(beta));
      await betaTab.goto(`file://${betaFile}`);
      await retype(betaTab, 'business-plan', 'Beta plan, v2.');
      await betaTab.type('#brainstorming', ' More beta ideas.');
      // Time for the storage events to arrive in alpha's tab.
      await sleep(700);
      assert.deepEqual((await shown(page)).values, { 'business-plan': WORK, brainstorming: alpha.brainstorming.text });
      assert.deepEqual(await note(page, 'business-plan'), { text: DIFFERS, warn: false });

      // Alpha types on; beta's tab keeps beta's text, and so does beta's page
      // loaded afresh.
      await page.type('#business-plan', ' More.');
      await sleep(700);
      assert.equal(await plan(betaTab), 'Beta plan, v2.');
      await betaTab.reload();
      assert.deepEqual((await shown(betaTab)).values,
        { 'business-plan': 'Beta plan, v2.', brainstorming: `${beta.brainstorming.text} More beta ideas.` });
      // Reloaded, alpha's page shows its own plan; the ideas it never
      // touched are beta's draft now, where the engine shares drafts, and
      // say so.
      await page.reload();
      const shared = session.engine === 'chromium';
      assert.deepEqual((await shown(page)).values, {
        'business-plan': `${WORK} More.`,
        brainstorming: shared ? `${beta.brainstorming.text} More beta ideas.` : alpha.brainstorming.text,
      });
      assert.equal((await note(page, 'brainstorming')).warn, shared);
    } finally {
      await betaTab.close();
    }
  });
});

test('an untouched form follows a colleague\'s newer commit, and Export carries it', async () => {
  const first = {
    'business-plan': entry('The plan, first version.', { event: 'c1c1c1c1' }),
    brainstorming: entry('Ideas.', { event: 'c2c2c2c2' }),
  };
  const colleague = { ...first, 'business-plan': entry('The plan, as the colleague rewrote it.', { event: 'c3c3c3c3' }) };
  await session.with(withState(first), async ({ page, open, exported }) => {
    await page.focus('#brainstorming');
    await page.keyboard.press('End');
    await page.keyboard.type(' And one more.');
    await open(withState(colleague));
    assert.deepEqual((await shown(page)).values,
      { 'business-plan': colleague['business-plan'].text, brainstorming: 'Ideas. And one more.' });
    assert.deepEqual(await note(page, 'business-plan'), { text: '', warn: false });
    assert.deepEqual(await note(page, 'brainstorming'), { text: DIFFERS, warn: false });
    const bundle = JSON.parse((await exported()).bytes.toString('utf8'));
    assert.deepEqual(bundle.forms.map((f) => [f.id, f.text]),
      [['business-plan', colleague['business-plan'].text], ['brainstorming', 'Ideas. And one more.']]);
  });
});

test('committed text with CR or CRLF line ends, untouched, is not a draft and exports byte for byte', async () => {
  const planText = '# Plan\r\n\r\nmade on another system\r\nlast line';
  const sheetText = 'old\rmac\rline ends\r';
  const doc = { 'business-plan': entry(planText), brainstorming: entry(sheetText) };
  await session.with(withState(doc), async ({ page, reload, exported }) => {
    // A key in the other form, taken back, saves every form's draft: each
    // stays its committed bytes.
    await page.type('#brainstorming', 'x');
    await page.keyboard.press('Backspace');
    assert.deepEqual(JSON.parse(await drafts(page)), { 'business-plan': planText, brainstorming: sheetText });
    await reload();
    assert.deepEqual(await note(page, 'business-plan'), { text: '', warn: false });
    assert.deepEqual(await note(page, 'brainstorming'), { text: '', warn: false });
    // (A browser offers one download a page without asking; one is enough.)
    const bundle = JSON.parse((await exported()).bytes.toString('utf8'));
    assert.deepEqual(bundle.forms.map((f) => f.text), [planText, sheetText]);
  });
});
