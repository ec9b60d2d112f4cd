// How the page looks: full-page screenshots in the light and the dark scheme,
// empty and with committed state, saved for a person to look at, and axe-core's
// accessibility rules run in the page in both schemes.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, clickExport, entry, template, withState } from './harness.mjs';

const require = createRequire(import.meta.url);
// axe-core is evaluated through the browser's debugging protocol, which the
// page's Content-Security-Policy does not govern; the page under test keeps
// its policy.
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const SHOTS = process.env.SCREENSHOT_DIR || join(tmpdir(), 'velm-forms-screenshots');

let session;
before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  session = await Session.start();
});
after(async () => { await session?.close(); });

const committed = withState({
  'business-plan': entry('# Tea by the cup\n\nA cart at the station, mornings only.\n\n- cost: one cart, one kettle\n- price: 2 per cup\n', {
    event: '3f9a01c2', hash: '5e884898', type: 'text/markdown',
  }),
  brainstorming: entry('names: Steam, Leaf & Co, <Kettle>\nمی\u200cخواهم یک کسب\u200cوکار کوچک راه بیندازم.\n', {
    event: 'd41d8cd9', hash: 'e3b0c442',
  }),
});

const pages = {
  empty: { html: template() },
  // With a draft in one form, committed text in the other and the export
  // status showing.
  committed: {
    html: committed,
    async act(page) {
      await page.fill('#business-plan', '# Tea by the cup\n\nA cart at the station, mornings and evenings.\n');
      assert.ok(await clickExport(page));
    },
  },
};

for (const scheme of ['light', 'dark']) {
  for (const [name, { html, act }] of Object.entries(pages)) {
    test(`${name} page, ${scheme} scheme: screenshot and no accessibility violations`, async () => {
      await session.with(html, async ({ page }) => {
        await act?.(page);
        await page.screenshot({ path: join(SHOTS, `forms-${name}-${scheme}.png`), fullPage: true });

        const scheme_ = await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
        assert.equal(scheme_, scheme === 'dark');
        await page.evaluate(AXE);
        const violations = await page.evaluate(async () => {
          const results = await window.axe.run(document, { resultTypes: ['violations'] });
          return results.violations.map((v) => ({
            rule: v.id,
            impact: v.impact,
            nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
          }));
        });
        assert.deepEqual(violations, []);
      }, { context: { colorScheme: scheme } });
    });
  }
}

test('on a narrow screen long values wrap and nothing scrolls sideways', async () => {
  const long = withState({
    brainstorming: entry('a line far longer than a phone screen is wide, '.repeat(3), {
      event: 'not-a-hex-id-but-kept-whole-0123456789abcdef', hash: 'ba7816bf',
      type: 'application/vnd.oasis.opendocument.text-master-template',
    }),
  });
  await session.with(long, async ({ page }) => {
    await page.screenshot({ path: join(SHOTS, 'forms-committed-narrow.png'), fullPage: true });
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, view: innerWidth }));
    assert.ok(widths.page <= widths.view, `page is ${widths.page}px wide in a ${widths.view}px view`);
  }, { context: { viewport: { width: 360, height: 740 } } });
});

test('focused text areas and buttons show an outline', async () => {
  await session.with(template(), async ({ page }) => {
    for (const selector of ['#business-plan', '#brainstorming', '#export', '#clear']) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const style = getComputedStyle(document.activeElement);
        return { id: '#' + document.activeElement.id, outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };
      });
      assert.equal(focused.id, selector);
      assert.notEqual(focused.outline, 'none');
      assert.ok(focused.width >= 2, `${selector} outline is ${focused.width}px`);
    }
  });
});

test('no network request over the whole session', () => {
  assert.deepEqual(session.networkRequests, []);
});
