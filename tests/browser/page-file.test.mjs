// SPDX-License-Identifier: Apache-2.0
//
// The page as a file: what velm-forms prints, the committed-state block that
// render fills, and the Content-Security-Policy hashes that let its own style
// sheet and script (and nothing else) run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { currentPolicy, expectedHashes } from './csp.mjs';
import { OPEN_TAG, env } from './harness.mjs';

const page = readFileSync(env('PAGE_HTML'));
const html = page.toString('utf8');

test('velm-forms template prints page.html byte for byte', () => {
  const printed = execFileSync(env('VELM_FORMS'), ['template']);
  assert.ok(printed.equals(page), `template printed ${printed.length} bytes, page.html has ${page.length}`);
});

test('the committed-state block can be found and replaced by render', () => {
  assert.equal(Buffer.byteLength(OPEN_TAG), 53);
  assert.equal(html.split(OPEN_TAG).length - 1, 1, 'the opening tag occurs exactly once');
  const content = html.indexOf(OPEN_TAG) + OPEN_TAG.length;
  assert.equal(html.slice(content, html.indexOf('</script>', content)), '{}',
    'the block holds {} and ends at the first </script> after its tag');
  assert.match(html.slice(content), /^\{\}<\/script>\n<script>[\s\S]*<\/script>\n<\/body>\n<\/html>\n$/,
    'the page script follows the block at the end of the body');
});

test('the page is UTF-8 text with no inline event handlers', () => {
  assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(page));
  assert.notEqual(page[0], 0xef, 'no byte-order mark');
  assert.doesNotMatch(html, /<[^>]*\son[a-z]+\s*=/i);
});

test('the Content-Security-Policy allows no fetch and only the page\'s own style and script', () => {
  const policy = currentPolicy(html);
  const hashes = expectedHashes(html);
  const stale = Object.entries(hashes).filter(([name, value]) => policy.get(name) !== value);
  assert.deepEqual(stale, [],
    'the policy hashes are out of date; the right values are\n'
    + Object.entries(hashes).map(([name, value]) => `  ${name} ${value}`).join('\n')
    + '\nrun: make format (or node tests/browser/update-csp.mjs)');
  assert.deepEqual(Object.fromEntries(policy), {
    'default-src': "'none'",
    ...hashes,
    'base-uri': "'none'",
    'form-action': "'none'",
  });
  assert.ok(html.indexOf('http-equiv="Content-Security-Policy"') < html.indexOf('<style>'),
    'the policy comes before the style sheet and scripts it governs');
});
