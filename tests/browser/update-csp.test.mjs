// SPDX-License-Identifier: Apache-2.0
//
// update-csp.mjs on copies of the page: --check fails on a policy whose hashes
// no longer match the style sheet or script, naming the page and make format,
// and writes nothing; the rewrite mends exactly the hashes; a page whose policy
// cannot be worked out fails in both modes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const tool = fileURLToPath(new URL('update-csp.mjs', import.meta.url));
const source = process.env.PAGE_HTML ?? fileURLToPath(new URL('../../page/page.html', import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'update-csp-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

function run(...args) {
  const { status, stdout, stderr } = spawnSync(process.execPath, [tool, ...args], { encoding: 'utf8' });
  return { status, stdout, stderr };
}

// A copy of the page with its policy made right, whatever state the page
// itself is in.
let copies = 0;
function freshCopy() {
  const path = join(scratch, `page-${++copies}.html`);
  copyFileSync(source, path);
  assert.equal(run(path).status, 0);
  return path;
}

// The hash source of the only element of the page matching pattern, worked
// out here rather than with the helpers under test.
function hashOf(html, pattern) {
  const [match, ...more] = [...html.matchAll(pattern)];
  assert.ok(match && more.length === 0, `one match for ${pattern}`);
  return `'sha256-${createHash('sha256').update(match[1]).digest('base64')}'`;
}
const STYLE = /<style>([\s\S]*?)<\/style>/g;
const SCRIPT = /<script>([\s\S]*?)<\/script>/g;
const policyOf = (html) => html.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];

const EDITS = [
  { name: 'the style sheet changed', stale: ['style-src'],
    edit: (html) => html.replace('<style>', '<style>\nbody { margin: 0; }') },
  { name: 'the script changed', stale: ['script-src'],
    edit: (html) => html.replace(/<\/script>\n<\/body>/, '// one more line\n</script>\n</body>') },
  { name: 'both changed', stale: ['style-src', 'script-src'],
    edit: (html) => EDITS[0].edit(EDITS[1].edit(html)) },
  // render fills the committed-state block; the policy must not depend on it.
  { name: 'only the committed-state data changed', stale: [],
    edit: (html) => html.replace('type="application/json">{}<', 'type="application/json">{"forms":{}}<') },
];

test('--check fails on stale hashes, names the page and make format, and writes nothing', async (t) => {
  for (const { name, stale, edit } of EDITS) {
    await t.test(name, () => {
      const path = freshCopy();
      const edited = edit(readFileSync(path, 'utf8'));
      assert.notEqual(edited, readFileSync(path, 'utf8'), 'the edit changed the page');
      writeFileSync(path, edited);

      const checked = run('--check', path);
      assert.equal(readFileSync(path, 'utf8'), edited, '--check wrote nothing');
      if (stale.length === 0) {
        assert.equal(checked.status, 0, checked.stderr);
        return;
      }
      assert.equal(checked.status, 1);
      assert.equal(checked.stderr,
        `${path}: the Content-Security-Policy hashes for ${stale.join(' and ')} are stale; run: make format\n`);
    });
  }
});

test('the rewrite puts in the right hashes, keeps the other directives and is then a no-op', () => {
  const path = freshCopy();
  const edited = EDITS[2].edit(readFileSync(path, 'utf8'));
  writeFileSync(path, edited);

  const updated = run(path);
  assert.equal(updated.status, 0, updated.stderr);
  assert.equal(updated.stdout, `${path}: policy updated\n`);
  const html = readFileSync(path, 'utf8');
  const directives = policyOf(html).split('; ');
  assert.ok(directives.includes(`style-src ${hashOf(html, STYLE)}`), policyOf(html));
  assert.ok(directives.includes(`script-src ${hashOf(html, SCRIPT)}`), policyOf(html));
  const others = (text) => policyOf(text).split('; ').filter((d) => !/^(style|script)-src /.test(d));
  assert.deepEqual(others(html), others(edited));
  assert.equal(html.replace(policyOf(html), ''), edited.replace(policyOf(edited), ''),
    'nothing but the policy changed');

  assert.equal(run('--check', path).status, 0);
  assert.equal(run(path).stdout, `${path}: policy up to date\n`);
  assert.equal(readFileSync(path, 'utf8'), html);
});

test('a page whose policy cannot be worked out fails in both modes, naming the page', async (t) => {
  const cases = [
    { name: 'no policy', edit: (html) => html.replace(/<meta http-equiv="Content-Security-Policy"[^>]*>\n/, ''),
      message: 'page must hold exactly one Content-Security-Policy meta element, found 0' },
    { name: 'a second style sheet', edit: (html) => html.replace('</style>', '</style>\n<style>p {}</style>'),
      message: 'page must hold exactly one <style> element, found 2' },
  ];
  for (const { name, edit, message } of cases) {
    await t.test(name, () => {
      const path = freshCopy();
      const edited = edit(readFileSync(path, 'utf8'));
      writeFileSync(path, edited);
      for (const args of [['--check', path], [path]]) {
        const { status, stderr } = run(...args);
        assert.equal(status, 1);
        assert.equal(stderr, `${path}: ${message}\n`);
        assert.equal(readFileSync(path, 'utf8'), edited);
      }
    });
  }
});
