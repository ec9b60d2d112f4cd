// SPDX-License-Identifier: Apache-2.0
//
// What the tests of the page's looks share: where screenshots go, a browser
// session for each colour scheme, and axe's accessibility check.
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { ENGINE, Session } from './harness.mjs';

const require = createRequire(import.meta.url);
// axe-core is evaluated through the browser's automation protocol, which the
// page's Content-Security-Policy does not govern; the page under test keeps
// its policy.
export const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const SHOTS = join(process.env.SCREENSHOT_DIR || join(tmpdir(), 'velm-forms-screenshots'), ENGINE);

// One session per colour scheme ({ light, dark }), started before the
// calling file's tests and closed after them: Firefox takes the scheme from a
// preference read at launch.
export function sessionsPerScheme() {
  const sessions = {};
  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    sessions.light = await Session.start({ scheme: 'light' });
    sessions.dark = await Session.start({ scheme: 'dark' });
  });
  after(async () => {
    await sessions.light?.close();
    await sessions.dark?.close();
  });
  return sessions;
}

// axe's violations on page, each with its rule, impact and the nodes at fault.
export async function violations(page, options = {}) {
  await page.evaluate(AXE);
  return page.evaluate(async (opts) => {
    const results = await window.axe.run(document, { resultTypes: ['violations'], ...opts });
    return results.violations.map((v) => ({
      rule: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
    }));
  }, options);
}
