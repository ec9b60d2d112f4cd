// The whole road of a form: typed into the page, exported, committed to the
// stand-in ledger, rendered, and shown by the rendered page as committed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, clickExport, env, shown, template } from './harness.mjs';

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
let dir;
before(async () => {
  session = await Session.start();
  dir = mkdtempSync(join(tmpdir(), 'velm-roundtrip-'));
});
after(async () => {
  await session?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const typed = {
  'business-plan': { type: 'text/markdown', text: '# Tea stall\n\nمی\u200cخواهیم چای تازه بفروشیم.\n' },
  brainstorming: { type: 'text/plain', text: '  sell </script><b>stickers</b> & mugs\u2028rainy days  ' },
};

test('a bundle exported by the page is committed, rendered, and shown as committed', { skip: notBuilt() }, async () => {
  await session.with(template(), async ({ page }) => {
    for (const [id, { text }] of Object.entries(typed)) await page.fill(`#${id}`, text);
    const download = await clickExport(page);
    assert.ok(download, 'the page exported a bundle');
    copyFileSync(await download.path(), join(dir, download.suggestedFilename()));
  });

  const committed = run(dir, 'commit', '--carrier', 'carrier', '--content-root', 'texts',
    '--bundle', 'velm-commit.json', '--velm', standin);
  // Two lines per form, the first starting with the new event's id.
  const events = {};
  for (const [first] of committed.matchAll(/^\S+  \S+  \d+ bytes  \S+$/gm)) {
    const [event, id] = first.split('  ');
    events[id] = event;
  }
  assert.deepEqual(Object.keys(events), Object.keys(typed), committed);

  run(dir, 'render', '--carrier', 'carrier', '--content-root', 'texts', '--out', 'rendered.html', '--velm', standin);
  const rendered = readFileSync(join(dir, 'rendered.html'), 'utf8');

  // A fresh browser context: no drafts, so the committed text shows.
  await session.with(rendered, async ({ page }) => {
    const got = await shown(page);
    const expected = { values: {}, lines: {} };
    for (const [id, { type, text }] of Object.entries(typed)) {
      const hash = createHash('sha256').update(text, 'utf8').digest('hex').slice(0, 8);
      expected.values[id] = text;
      expected.lines[`c-${id}`] = `committed  event ${events[id].slice(0, 8)}  hash ${hash}  `
        + `${Buffer.byteLength(text, 'utf8')} bytes  ${type}`;
    }
    assert.deepEqual({ values: got.values, lines: got.lines }, expected);
    assert.equal(await page.locator('b').count(), 0, 'committed markup stays text');
  });
});

test('no network request over the whole session', () => {
  assert.deepEqual(session.networkRequests, []);
});
