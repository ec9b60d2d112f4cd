// SPDX-License-Identifier: Apache-2.0
// Where the engines part ways, as a user meets it: which page files see the
// drafts typed into another, and what a second export into the same folder is
// called. The README's cycle and troubleshooting rest on these.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { ENGINE, Session, entry, fill, shown, template, withState } from './harness.mjs';

// Chromium keeps one local storage for every file: page; Firefox keeps one per
// file path (its default origin rule for local files).
const DRAFTS_FOLLOW = { chromium: 'every local file', firefox: 'the same file path' }[ENGINE];
// The name the browser gives a second velm-commit.json in the same folder.
const SECOND_EXPORT = { chromium: 'velm-commit (1).json', firefox: 'velm-commit(1).json' }[ENGINE];

let session;
before(async () => { session = await Session.start(); });
after(async () => { await session?.close(); });

test(`drafts typed into a page are seen by ${DRAFTS_FOLLOW}`, async (t) => {
  const rendered = withState({ 'business-plan': entry('committed plan'), brainstorming: entry('committed sheet') });
  const typed = { 'business-plan': 'my plan', brainstorming: 'committed sheet' };
  const committed = { 'business-plan': 'committed plan', brainstorming: 'committed sheet' };
  const cases = [
    { name: 'rendered over the page that was typed into', where: (file) => file, sees: true },
    { name: 'rendered to another name beside it', where: (file) => join(dirname(file), 'rendered.html'),
      sees: ENGINE === 'chromium' },
    { name: 'the same page moved to another folder', where: () => join(session.scratch('moved-'), 'forms.html'),
      sees: ENGINE === 'chromium' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await session.with(rendered, async ({ page, file, open }) => {
        await fill(page, '#business-plan', 'my plan');
        await open(rendered, c.where(file));
        assert.deepEqual((await shown(page)).values, c.sees ? typed : committed);
        // The drafts are still there for the page they were typed into.
        await open(rendered, file);
        assert.deepEqual((await shown(page)).values, typed);
      });
    });
  }
});

test(`a second export is saved beside the first as ${SECOND_EXPORT}`, async () => {
  // The browser's own download folder and naming, as a user has them.
  await session.with(template(), async ({ page, downloads, exported }) => {
    const hint = () => page.evaluate(() => {
      const again = document.getElementById('again');
      return again.checkVisibility() ? again.textContent : null;
    });
    await fill(page, '#business-plan', 'first');
    const first = await exported();
    assert.equal(await hint(), null, 'one export needs no hint');
    await fill(page, '#business-plan', 'second');
    const second = await exported();
    assert.deepEqual([first.name, second.name], ['velm-commit.json', SECOND_EXPORT]);
    // The page names what the browser may have called it, and the status
    // line is as after any export.
    assert.ok((await hint()).includes(SECOND_EXPORT), await hint());
    assert.match(await hint(), /newest/);
    assert.equal(await page.evaluate(() => document.getElementById('state').outerHTML),
      '<span id="state" role="status">exported <b>1</b> form(s) - now run the commit command</span>');
    // The older bundle is left as it was; the newer one holds the later text.
    assert.match(readFileSync(join(downloads, 'velm-commit.json'), 'utf8'), /"text": "first"/);
    assert.match(second.bytes.toString('utf8'), /"text": "second"/);
  }, { browserDownloads: true });
});
