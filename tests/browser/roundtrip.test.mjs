// SPDX-License-Identifier: Apache-2.0
//
// The whole road of a form, as the README's cycle walks it: typed into the
// page, exported, committed to the stand-in ledger, rendered over the page
// file that was typed into, and shown by that page as committed, drafts
// first.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { dirname, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, env, fill, shown, template } from './harness.mjs';

const forms = resolve(env('VELM_FORMS'));
const standin = resolve(env('VELM_STANDIN'));
// A passphrase for this scratch ledger only, handed to the ledger tool
// through the environment as velm-forms passes it on.
const childEnv = { ...process.env, VELM_PASSPHRASE: randomBytes(18).toString('base64') };

function run(dir, ...args) {
  const result = spawnSync(forms, args, { cwd: dir, env: childEnv, encoding: 'utf8' });
  assert.ifError(result.error);
  assert.equal(result.status, 0, `velm-forms ${args[0]} failed:\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

// The commands answer "not built yet" while they are being written.
function notBuilt() {
  for (const command of ['commit', 'render']) {
    const result = spawnSync(forms, [command, '--help'], { encoding: 'utf8' });
    if (`${result.stdout}${result.stderr}`.includes('not built yet')) return `velm-forms ${command} is not built yet`;
  }
  return false;
}

let session;
before(async () => { session = await Session.start(); });
after(async () => { await session?.close(); });

const typed = {
  'business-plan': { type: 'text/markdown', text: '# Tea stall\n\nمی\u200cخواهیم چای تازه بفروشیم.\n' },
  brainstorming: { type: 'text/plain', text: '  sell </script><b>stickers</b> & mugs\u2028rainy days  ' },
};

test('a bundle exported by the page is committed, rendered over the page, and shown as committed', { skip: notBuilt() }, async () => {
  await session.with(template(), async ({ page, file, reload, exported }) => {
    for (const [id, { text }] of Object.entries(typed)) await fill(page, `#${id}`, text);
    const bundle = await exported();
    // Typed after the export: a draft that is not committed.
    const later = `${typed['business-plan'].text}\nLater: a second stall.\n`;
    await fill(page, '#business-plan', later);

    // In the page's folder, as a user would: the bundle straight from the
    // browser's download folder, and render's default --out, the page itself.
    const dir = dirname(file);
    const committed = run(dir, 'commit', '--carrier', 'carrier', '--content-root', 'texts',
      '--bundle', bundle.path, '--velm', standin);
    // Two lines per form, the first starting with the new event's id.
    const events = {};
    for (const [first] of committed.matchAll(/^\S+  \S+  \d+ bytes  \S+$/gm)) {
      const [event, id] = first.split('  ');
      events[id] = event;
    }
    assert.deepEqual(Object.keys(events), Object.keys(typed), committed);
    assert.match(run(dir, 'render', '--carrier', 'carrier', '--content-root', 'texts', '--velm', standin),
      /^rendered 2 form\(s\) to forms\.html\n/);

    const expected = { values: {}, lines: {} };
    for (const [id, { type, text }] of Object.entries(typed)) {
      const hash = createHash('sha256').update(text, 'utf8').digest('hex').slice(0, 8);
      expected.values[id] = text;
      expected.lines[`c-${id}`] = `committed  event ${events[id].slice(0, 8)}  hash ${hash}  `
        + `${Buffer.byteLength(text, 'utf8')} bytes  ${type}`;
    }

    // Reopened, the page describes the commit and still shows the drafts.
    await reload();
    let got = await shown(page);
    assert.deepEqual({ values: got.values, lines: got.lines },
      { values: { ...expected.values, 'business-plan': later }, lines: expected.lines });

    // The draft typed after the export goes on from this person's own
    // commit: it differs, and nothing warns. The other form's draft is what
    // was committed, and typing on in it warns of nothing either.
    const notes = () => page.evaluate(() => ['d-business-plan', 'd-brainstorming']
      .map((id) => document.getElementById(id).textContent));
    assert.deepEqual(await notes(), ['draft: differs from the committed text below', '']);
    await page.focus('#brainstorming');
    await page.keyboard.down('Control');
    await page.keyboard.press('End');
    await page.keyboard.up('Control');
    await page.keyboard.type('!');
    assert.deepEqual(await notes(), ['draft: differs from the committed text below',
      'draft: differs from the committed text below']);
    await page.keyboard.press('Backspace');
    assert.deepEqual(await notes(), ['draft: differs from the committed text below', '']);

    // Without the drafts, the committed text shows, markup as text. Clear
    // asks first, as it discards the later draft.
    page.on('dialog', (dialog) => dialog.accept());
    await page.click('#clear');
    got = await shown(page);
    assert.deepEqual({ values: got.values, lines: got.lines }, expected);
    assert.equal(await page.evaluate(() => document.querySelectorAll('b').length), 0, 'committed markup stays text');
  });
});
