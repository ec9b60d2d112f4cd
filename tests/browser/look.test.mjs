// SPDX-License-Identifier: Apache-2.0
//
// How the page looks: full-page screenshots in the light and the dark scheme,
// empty and with committed state, saved for a person to look at (one folder
// per engine), axe-core's accessibility rules run in the page in both schemes,
// and the layout on a narrow screen.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { ENGINE, Session, entry, fill, template, withState } from './harness.mjs';

const require = createRequire(import.meta.url);
// axe-core is evaluated through the browser's automation protocol, which the
// page's Content-Security-Policy does not govern; the page under test keeps
// its policy.
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const SHOTS = join(process.env.SCREENSHOT_DIR || join(tmpdir(), 'velm-forms-screenshots'), ENGINE);

// One session per colour scheme: Firefox takes the scheme from a preference
// read at launch.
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

async function violations(page, options = {}) {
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
    async act({ page, exported }) {
      await fill(page, '#business-plan', '# Tea by the cup\n\nA cart at the station, mornings and evenings.\n');
      await exported();
      // The export's link lives for a moment after the download starts; the
      // page is looked at once it is gone, as a person would see it, with the
      // pointer moved off the button it clicked.
      await page.waitForFunction(() => document.querySelectorAll('a').length === 0, { timeout: 10000 });
      await page.mouse.move(0, 0);
    },
  },
};

for (const scheme of ['light', 'dark']) {
  for (const [name, { html, act }] of Object.entries(pages)) {
    test(`${name} page, ${scheme} scheme: screenshot and no accessibility violations`, async () => {
      await sessions[scheme].with(html, async (c) => {
        await act?.(c);
        await c.page.screenshot({ path: join(SHOTS, `forms-${name}-${scheme}.png`), fullPage: true });

        const dark = await c.page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
        assert.equal(dark, scheme === 'dark');
        assert.deepEqual(await violations(c.page), []);
      });
    });
  }
}

// The rendered lines of the command block's text.
async function commandLines(page) {
  return page.evaluate(() => {
    const text = document.querySelector('pre').firstChild;
    const lines = [];
    let top = null;
    for (let i = 0; i < text.length; i++) {
      const range = document.createRange();
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const rect = range.getClientRects()[0];
      if (rect && top !== null && Math.abs(rect.top - top) > 2) lines.push('');
      if (rect) top = rect.top;
      if (lines.length === 0) lines.push('');
      lines[lines.length - 1] += text.data[i];
    }
    return lines;
  });
}

test('on a narrow screen long values wrap, commands keep their words whole, nothing scrolls sideways', async (t) => {
  const long = withState({
    brainstorming: entry('a line far longer than a phone screen is wide, '.repeat(3), {
      event: 'not-a-hex-id-but-kept-whole-0123456789abcdef', hash: 'ba7816bf',
      type: 'application/vnd.oasis.opendocument.text-master-template',
    }),
  });
  for (const width of [390, 320]) {
    await t.test(`${width} px`, async () => {
      await sessions.light.with(long, async ({ page }) => {
        await page.screenshot({ path: join(SHOTS, `forms-committed-narrow-${width}.png`), fullPage: true });
        const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, view: innerWidth }));
        assert.ok(widths.page <= widths.view, `page is ${widths.page}px wide in a ${widths.view}px view`);

        // Every line of the block ends where a command line does or at a
        // space: no option, value or file name is cut in two.
        const lines = await commandLines(page);
        for (const [i, line] of lines.slice(0, -1).entries()) {
          assert.match(line, /[ \n]$/, `line ${i + 1} of the command block breaks a word: ${JSON.stringify(lines)}`);
        }

        // A block wider than the screen scrolls by itself, and the keyboard
        // reaches it: both engines put a scrolling element without focusable
        // content into the tab order. (axe's scrollable-region-focusable rule
        // cannot see that, so it is checked here instead.)
        await page.focus('#clear');
        await page.keyboard.press('Tab');
        const block = await page.evaluate(() => {
          const pre = document.querySelector('pre');
          const style = getComputedStyle(pre);
          return {
            scrolls: pre.scrollWidth > pre.clientWidth,
            focused: document.activeElement === pre,
            outline: style.outlineStyle,
            outlineWidth: parseFloat(style.outlineWidth),
          };
        });
        if (block.scrolls) {
          assert.ok(block.focused, 'Tab after the clear button reaches the scrolling command block');
          assert.notEqual(block.outline, 'none');
          assert.ok(block.outlineWidth >= 2, `the block's outline is ${block.outlineWidth}px`);
          await page.keyboard.press('ArrowRight');
          await page.waitForFunction(() => document.querySelector('pre').scrollLeft > 0, { timeout: 5000 });
        }
        assert.deepEqual(await violations(page, { rules: { 'scrollable-region-focusable': { enabled: false } } }), []);
      }, { viewport: { width, height: 844 } });
    });
  }
});

test('focused text areas and buttons show an outline', async () => {
  await sessions.light.with(template(), async ({ page }) => {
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
