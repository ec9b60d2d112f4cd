// SPDX-License-Identifier: Apache-2.0
// Runs the browser cases in one engine, or in each engine in turn:
//   node run.mjs chromium|firefox|all
// The cases are every *.test.mjs file here but those that need no browser:
// the page-file checks, the policy-hash tool's and the changes view's script
// on its own. An engine whose browser is not installed is reported and
// skipped: the exit status is then 77, which CTest counts as skipped. With
// "all", the status is the first failure's, else 77 if an engine was missing.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ENGINES } from './harness.mjs';

export const SKIPPED = 77;
const NO_BROWSER = new Set(['page-file.test.mjs', 'update-csp.test.mjs', 'changes.test.mjs']);

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs') && !NO_BROWSER.has(f)).sort();

function run(engine) {
  const { name, executable, debianPackage } = ENGINES[engine];
  if (!existsSync(executable)) {
    const message = `${name} is not installed (no ${executable}; scripts/install-deps.sh installs the `
      + `Debian package ${debianPackage}): its browser cases are skipped`;
    console.log(message);
    console.error(message);
    return SKIPPED;
  }
  const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], {
    cwd: here,
    stdio: 'inherit',
    env: { ...process.env, VELM_BROWSER: engine },
  });
  if (result.error) throw result.error;
  return result.status ?? 1;
}

const asked = process.argv[2];
const engines = asked === 'all' ? Object.keys(ENGINES) : [asked];
if (!engines.every((e) => ENGINES[e])) {
  console.error(`usage: node run.mjs ${Object.keys(ENGINES).join('|')}|all`);
  process.exit(2);
}
const statuses = engines.map(run);
process.exit(statuses.find((s) => s !== 0 && s !== SKIPPED) ?? (statuses.includes(SKIPPED) ? SKIPPED : 0));
