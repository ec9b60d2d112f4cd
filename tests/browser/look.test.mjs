// SPDX-License-Identifier: Apache-2.0
//
// How the page looks: full-page screenshots in the light and the dark scheme,
// empty and with committed state, saved for a person to look at (one folder
// per engine), axe-core's accessibility rules run in the page in both schemes,
// and the layout on a narrow screen.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { DRAFT_KEY, ENGINE, entry, fill, template, withState } from './harness.mjs';
import { AXE, SHOTS, sessionsPerScheme, violations } from './looks.mjs';

const sessions = sessionsPerScheme();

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
  // Drafts from another ledger's page over the committed text, and local
  // storage that refuses the next save.
  warnings: {
    html: committed,
    options: {
      initScript: `if (location.protocol === 'file:') {
        localStorage.setItem(${JSON.stringify(DRAFT_KEY)}, JSON.stringify({
          'business-plan': '# Soup at the market\\n\\nAnother ledger\\'s plan.\\n',
          brainstorming: 'names: Steam, Leaf & Co, <Kettle>\\n',
        }));
        localStorage.setItem('velm-forms-draft-v1-base', '{"business-plan":"77aa88bb","brainstorming":null}');
        Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
      }`,
    },
    async act({ page }) {
      await page.type('#brainstorming', 'x');
      await page.mouse.move(0, 0);
    },
  },
};

for (const scheme of ['light', 'dark']) {
  for (const [name, { html, act, options }] of Object.entries(pages)) {
    test(`${name} page, ${scheme} scheme: screenshot and no accessibility violations`, async () => {
      await sessions[scheme].with(html, async (c) => {
        await act?.(c);
        await c.page.screenshot({ path: join(SHOTS, `forms-${name}-${scheme}.png`), fullPage: true });

        const dark = await c.page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
        assert.equal(dark, scheme === 'dark');
        assert.deepEqual(await violations(c.page), []);
      }, options);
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
    for (const selector of ['#business-plan', '#changes-business-plan', '#brainstorming', '#changes-brainstorming', '#export', '#clear']) {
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

// WCAG's contrast ratio of two computed colours "rgb(r, g, b)".
function contrast(a, b) {
  const luminance = (colour) => {
    const [r, g, bl] = colour.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('text areas are named by their headings, their borders stand out, the download link is hidden', async (t) => {
  for (const scheme of ['light', 'dark']) {
    await t.test(scheme, async () => {
      await sessions[scheme].with(template(), async ({ page, exported }) => {
        await page.evaluate(AXE);
        const got = await page.evaluate(() => {
          window.axe.setup(document);
          try {
            return [...document.querySelectorAll('textarea')].map((area) => ({
              name: window.axe.commons.text.accessibleTextVirtual(window.axe.utils.getNodeFromTree(area)),
              border: getComputedStyle(area).borderTopColor,
              inside: getComputedStyle(area).backgroundColor,
              panel: getComputedStyle(area.closest('.panel')).backgroundColor,
            }));
          } finally {
            window.axe.teardown();
          }
        });
        assert.deepEqual(got.map((g) => g.name), ['Business plan text/markdown', 'Brainstorming sheet text/plain']);
        for (const g of got) {
          assert.ok(contrast(g.border, g.panel) >= 3, `border ${g.border} on panel ${g.panel}`);
          assert.ok(contrast(g.border, g.inside) >= 3, `border ${g.border} on its own background ${g.inside}`);
        }

        // The link that starts the download, as it stands while it exists.
        await page.evaluate(() => {
          window.links = [];
          new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => {
            if (n.tagName === 'A') window.links.push({ hidden: n.hidden, ariaHidden: n.getAttribute('aria-hidden') });
          }))).observe(document.body, { childList: true });
        });
        await fill(page, '#business-plan', 'plan');
        await exported();
        assert.deepEqual(await page.evaluate(() => window.links), [{ hidden: true, ariaHidden: 'true' }]);
      });
    });
  }
});

test('printing shows every form\'s whole text and no buttons', async () => {
  const plan = Array.from({ length: 201 }, (_, i) => `${i + 1}. a line of the plan`).join('\n');
  const sheet = 'می\u200cخواهم یک کسب\u200cوکار کوچک راه بیندازم.';
  await sessions.light.with(withState({ 'business-plan': entry(plan), brainstorming: entry(sheet) }), async ({ page }) => {
    await page.type('#business-plan', '\nthe last line');
    if (ENGINE === 'chromium') {
      await page.emulateMediaType('print');
    } else {
      // Firefox takes no print media from the automation protocol: the
      // page's print rules are applied to the screen instead.
      await page.evaluate(() => {
        for (const rule of document.styleSheets[0].cssRules) {
          if (rule.media?.mediaText === 'print') rule.media.mediaText = 'all';
        }
      });
    }
    await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
    await page.screenshot({ path: join(SHOTS, 'forms-print-light.png'), fullPage: true });
    const printed = await page.evaluate(() => ({
      copies: [...document.querySelectorAll('textarea')].map((area) => {
        const copy = area.nextElementSibling;
        return {
          whole: copy.classList.contains('print-copy') && copy.textContent === area.value,
          clipped: copy.scrollHeight > copy.clientHeight + 1 || getComputedStyle(copy).display === 'none',
          dir: copy.dir,
          areaShown: getComputedStyle(area).display !== 'none',
        };
      }),
      buttons: [...document.querySelectorAll('button')].filter((b) => getComputedStyle(b).display !== 'none').length,
    }));
    assert.deepEqual(printed, {
      copies: [
        { whole: true, clipped: false, dir: 'ltr', areaShown: false },
        { whole: true, clipped: false, dir: 'rtl', areaShown: false },
      ],
      buttons: 0,
    });
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    assert.equal(await page.evaluate(() => document.querySelectorAll('.print-copy').length), 0);
  });
});
