// SPDX-License-Identifier: Apache-2.0
//
// Rewrites the Content-Security-Policy hashes of the forms page in place, after
// its style sheet or script has changed.
// Usage: node update-csp.mjs [path/to/page.html]
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { withUpdatedPolicy } from './csp.mjs';

const page = process.argv[2] ?? fileURLToPath(new URL('../../page/page.html', import.meta.url));
const before = readFileSync(page, 'utf8');
const after = withUpdatedPolicy(before);
if (after === before) {
  console.log(`${page}: policy already up to date`);
} else {
  writeFileSync(page, after);
  console.log(`${page}: policy updated`);
}
