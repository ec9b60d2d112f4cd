// SPDX-License-Identifier: Apache-2.0
//
// Rewrites the Content-Security-Policy hashes of the forms page in place, after
// its style sheet or script has changed (make format runs it). With --check it
// writes nothing and fails, naming the page and the command that mends it, when
// the policy is not what a rewrite would make it (make check and make
// format-check run that, before anything is built).
// Usage: node update-csp.mjs [--check] [path/to/page.html]
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { currentPolicy, expectedHashes, withUpdatedPolicy } from './csp.mjs';

const args = process.argv.slice(2);
const check = args[0] === '--check';
if (check) args.shift();
if (args.length > 1 || args[0]?.startsWith('-')) {
  console.error('usage: node update-csp.mjs [--check] [path/to/page.html]');
  process.exit(2);
}
const page = args[0] ?? fileURLToPath(new URL('../../page/page.html', import.meta.url));

try {
  const before = readFileSync(page, 'utf8');
  const after = withUpdatedPolicy(before);
  if (after === before) {
    console.log(`${page}: policy up to date`);
  } else if (check) {
    const policy = currentPolicy(before);
    const stale = Object.entries(expectedHashes(before))
      .filter(([name, value]) => policy.get(name) !== value)
      .map(([name]) => name);
    const what = stale.length
      ? `the Content-Security-Policy hashes for ${stale.join(' and ')} are stale`
      : 'the Content-Security-Policy is not written as make format writes it';
    console.error(`${page}: ${what}; run: make format`);
    process.exitCode = 1;
  } else {
    writeFileSync(page, after);
    console.log(`${page}: policy updated`);
  }
} catch (error) {
  console.error(`${page}: ${error.message}`);
  process.exitCode = 1;
}
