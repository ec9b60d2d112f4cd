// SPDX-License-Identifier: Apache-2.0
//
// The forms page's behaviour in a browser: load, Save, Export and Clear, with
// committed state spliced into the page as render writes it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  DRAFT_KEY, FORMS, Session, drafts, entry, fill, fillForms, shown, template, withBlock, withState,
} from './harness.mjs';

let session;
before(async () => { session = await Session.start(); });
after(async () => { await session?.close(); });

const NOT_COMMITTED = 'not yet committed';
const SAVED = 'draft saved locally (not an event)';
const CLEARED = 'local drafts cleared; committed text kept';
const PERSIAN = 'می\u200cخواهم یک کسب\u200cوکار کوچک راه بیندازم.\nنیم\u200cفاصله‌ها باید بمانند.';

function line({ event, hash, size, type }) {
  return `committed  event ${event}  hash ${hash}  ${size} bytes  ${type}`;
}

function bundleOf(...forms) {
  return {
    velm_forms: 1,
    forms: forms.map(([id, text]) => {
      const form = FORMS.find((f) => f.id === id);
      return { id, title: form.title, type: form.type, text };
    }),
  };
}

test('the page as printed shows empty forms, nothing committed, and its fixed texts', async () => {
  await session.with(template(), async ({ page }) => {
    const doc = await page.evaluate(() => {
      const text = (selector) => document.querySelector(selector)?.textContent;
      return {
        lang: document.documentElement.lang,
        title: document.title,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name="viewport"]')?.content,
        heading: text('header h1'),
        subline: text('header p'),
        noteBold: document.querySelector('.note')?.firstElementChild?.outerHTML,
        formIds: [...document.querySelectorAll('textarea[data-type]')].map((t) => t.id),
        sections: [...document.querySelectorAll('textarea[data-type]')].map((t) => {
          const section = t.closest('section');
          const label = section.querySelector('label');
          return {
            id: t.id,
            children: [...section.children].map((c) => c.tagName + (c.id ? '#' + c.id : '')),
            heading: section.querySelector('h2').textContent,
            labelFor: label.htmlFor,
            label: label.textContent,
            title: t.dataset.title,
            type: t.dataset.type,
            placeholder: t.placeholder,
            value: t.value,
            committed: document.getElementById('c-' + t.id).textContent,
          };
        }),
        exportButton: text('button#export'),
        clearButton: text('button#clear'),
        state: document.getElementById('state').innerHTML,
        commands: text('pre'),
        footer: text('footer'),
        blockIsLast: document.getElementById('committed-state').nextElementSibling?.tagName === 'SCRIPT'
          && document.getElementById('committed-state').nextElementSibling.nextElementSibling === null,
      };
    });
    assert.equal(doc.lang, 'en');
    assert.equal(doc.title, 'Velm Forms');
    assert.equal(doc.charset, 'UTF-8');
    assert.equal(doc.viewport, 'width=device-width, initial-scale=1');
    assert.equal(doc.heading, 'velm-forms');
    assert.equal(doc.subline, 'An offline sheet. Nothing here reaches a network, and typing records nothing.');
    assert.equal(doc.noteBold, '<strong>Drafts are not events.</strong>');
    assert.deepEqual(doc.formIds, FORMS.map((f) => f.id));
    for (const [i, form] of FORMS.entries()) {
      const s = doc.sections[i];
      assert.deepEqual(s.children,
        ['H2' + `#h-${form.id}`, `LABEL#l-${form.id}`, `TEXTAREA#${form.id}`, `DIV#d-${form.id}`, `P#c-${form.id}`,
          'DIV', `DIV#diff-${form.id}`]);
      assert.equal(s.heading, form.heading);
      assert.equal(s.labelFor, form.id);
      assert.equal(s.label, form.type);
      assert.equal(s.title, form.title);
      assert.equal(s.type, form.type);
      assert.notEqual(s.placeholder, '');
      assert.equal(s.value, '');
      assert.equal(s.committed, NOT_COMMITTED);
    }
    assert.equal(doc.exportButton, 'Export commit bundle');
    assert.equal(doc.clearButton, 'Clear local drafts');
    assert.equal(doc.state, '');
    assert.equal(doc.commands,
      'velm-forms commit --carrier DIR --content-root DIR --bundle velm-commit.json\n'
      + 'velm-forms render --carrier DIR --content-root DIR --out forms.html');
    assert.match(doc.footer, /projection/);
    assert.ok(doc.blockIsLast, 'the committed-state block and then the page script end the body');
  });
});

test('committed state fills forms that have no draft and describes each commit', async (t) => {
  const plan = entry('# Plan\n\nTea, sold by the cup.\n', {
    event: 'a1b2c3d4', hash: '9f86d081', type: 'text/markdown',
  });
  const sheet = entry('abc');
  const cases = [
    {
      name: 'both forms committed',
      doc: { 'business-plan': plan, brainstorming: sheet },
      values: { 'business-plan': plan.text, brainstorming: 'abc' },
      lines: { 'c-business-plan': line(plan), 'c-brainstorming': line(sheet) },
    },
    {
      name: 'entries whose text is missing or not a string still describe the commit',
      doc: { 'business-plan': { ...plan, text: 42 }, brainstorming: { ...sheet, text: undefined } },
      values: { 'business-plan': '', brainstorming: '' },
      lines: { 'c-business-plan': line(plan), 'c-brainstorming': line(sheet) },
    },
    {
      name: 'entries for form ids not on the page are ignored',
      doc: { ghost: entry('boo'), 'c-brainstorming': entry('x'), brainstorming: sheet, 'forms/brainstorming': entry('y') },
      values: { 'business-plan': '', brainstorming: 'abc' },
      lines: { 'c-business-plan': NOT_COMMITTED, 'c-brainstorming': line(sheet) },
    },
    {
      name: 'a large size is written in decimal',
      doc: { brainstorming: { ...sheet, size: 12345678901 } },
      values: { 'business-plan': '', brainstorming: 'abc' },
      lines: {
        'c-business-plan': NOT_COMMITTED,
        'c-brainstorming': 'committed  event 0f1e2d3c  hash ba7816bf  12345678901 bytes  text/plain',
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await session.with(withState(c.doc), async ({ page }) => {
        const got = await shown(page);
        assert.deepEqual(got.values, c.values);
        assert.deepEqual(got.lines, c.lines);
        assert.equal(got.state, '');
        assert.equal(await drafts(page), null, 'loading writes no draft');
      });
    });
  }
});

test('an invalid committed-state block reads as nothing committed', async (t) => {
  const blocks = ['', '   ', '{', 'not json', '{"brainstorming":', "{'a':1}", 'null', '[]', '42', '"text"', 'true'];
  for (const block of blocks) {
    await t.test(JSON.stringify(block), async () => {
      await session.with(withBlock(template(), block), async ({ page }) => {
        const got = await shown(page);
        assert.deepEqual(got.values, { 'business-plan': '', brainstorming: '' });
        assert.deepEqual(got.lines, { 'c-business-plan': NOT_COMMITTED, 'c-brainstorming': NOT_COMMITTED });
        await fill(page, '#brainstorming', 'still works');
        assert.equal((await shown(page)).state, SAVED);
      });
    });
  }
});

test('committed text and fields holding markup show literally and never run', async () => {
  const hostile = '</script><script>window.ran = 1</script>\n<b id="injected">bold</b>'
    + '<img src="x" onerror="window.ran = 2">&amp; & "quoted" \\ \u2028\u2029 <!-- -->';
  const plan = entry(hostile, { type: 'text/markdown' });
  const sheet = entry(PERSIAN, { event: '<i id="injected-event">e</i>', hash: '<b>h</b>', type: 'a&b<c>' });
  const html = withState({ 'business-plan': plan, brainstorming: sheet });
  // The block as render writes it: nothing inside it can end the element.
  const block = html.slice(html.indexOf('<script id="committed-state"'));
  assert.ok(block.indexOf('</script>') > block.indexOf('\\u003c/script\\u003e'));

  await session.with(html, async ({ page }) => {
    const got = await shown(page);
    assert.deepEqual(got.values, { 'business-plan': hostile, brainstorming: PERSIAN });
    // Persian reads right to left, the rest left to right.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('textarea')].map((t) => t.dir)),
      ['ltr', 'rtl']);
    assert.equal(got.lines['c-brainstorming'],
      'committed  event <i id="injected-event">e</i>  hash <b>h</b>  '
      + `${Buffer.byteLength(PERSIAN)} bytes  a&b<c>`);
    const effects = await page.evaluate(() => ({
      ran: 'ran' in window,
      injected: document.querySelectorAll('#injected, #injected-event, img').length,
      scripts: document.scripts.length,
    }));
    assert.deepEqual(effects, { ran: false, injected: 0, scripts: 2 });
  });
});

test('a text with a very long line runs whole in its first letter\'s direction; in lines each paragraph takes its own', async () => {
  const long = (word, n) => word.repeat(Math.ceil(n / word.length)).slice(0, n);
  const layout = (page) => page.evaluate(() => [...document.querySelectorAll('textarea')].map((t) => ({
    dir: t.dir, bidi: getComputedStyle(t).unicodeBidi,
  })));
  const mixed = 'An English paragraph.\n' + PERSIAN;
  const persianLine = long('می\u200cخواهم یک کسب\u200cوکار کوچک راه بیندازم. ', 20000);
  await session.with(withState({
    'business-plan': entry(mixed, { type: 'text/markdown' }), brainstorming: entry(persianLine),
  }), async ({ page }) => {
    assert.deepEqual(await layout(page), [{ dir: 'ltr', bidi: 'plaintext' }, { dir: 'rtl', bidi: 'isolate' }]);
  });

  await session.with(template(), async ({ page }) => {
    // A pasted line switches before the browser lays it out.
    await page.focus('#brainstorming');
    const atOnce = await page.evaluate((text) => {
      const area = document.getElementById('brainstorming');
      document.execCommand('insertText', false, text);
      return getComputedStyle(area).unicodeBidi;
    }, long('pasted as one paragraph ', 30000));
    assert.equal(atOnce, 'isolate');

    // Two lines joined by a real Backspace make one long line; typed short
    // again, paragraphs take their own direction again.
    await fill(page, '#business-plan', long('a', 6000) + '\n' + long('b', 6000));
    assert.equal((await layout(page))[0].bidi, 'plaintext');
    await page.evaluate(() => document.getElementById('business-plan').setSelectionRange(6001, 6001));
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('business-plan')).unicodeBidi === 'isolate',
      { timeout: 5000 });
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.type('short');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('business-plan')).unicodeBidi === 'plaintext',
      { timeout: 5000 });
    assert.equal(await page.$eval('#business-plan', (t) => t.value), 'short');
  });
});

test('edited drafts win over committed text, the empty draft too, untouched forms follow the newest commit, until cleared', async () => {
  const first = { 'business-plan': entry('committed plan', { type: 'text/markdown' }), brainstorming: entry('committed sheet') };
  const newer = {
    'business-plan': first['business-plan'],
    brainstorming: entry('newer sheet', { event: '77aa88bb', hash: '12345678' }),
  };
  const lines = (doc) => ({ 'c-business-plan': line(doc['business-plan']), 'c-brainstorming': line(doc.brainstorming) });

  await session.with(template(), async ({ page, open }) => {
    page.on('dialog', (dialog) => dialog.accept());
    // One edit, typed key by key, gives every form a draft, the untouched
    // empty one included.
    await page.type('#business-plan', 'my plan');
    assert.equal((await shown(page)).state, SAVED);
    assert.equal(await drafts(page), '{"business-plan":"my plan","brainstorming":""}');

    // A page rendered over the same file keeps the edited draft; the form
    // nobody typed into shows its committed text.
    await open(withState(first));
    let got = await shown(page);
    assert.deepEqual(got.values, { 'business-plan': 'my plan', brainstorming: 'committed sheet' });
    assert.deepEqual(got.lines, lines(first));

    // Clear brings back the committed text and writes no draft.
    await page.click('#clear');
    got = await shown(page);
    assert.deepEqual(got.values, { 'business-plan': 'committed plan', brainstorming: 'committed sheet' });
    assert.deepEqual(got.lines, lines(first));
    assert.equal(got.state, CLEARED);
    assert.equal(await drafts(page), null);
    await open(withState(first));
    assert.deepEqual((await shown(page)).values, { 'business-plan': 'committed plan', brainstorming: 'committed sheet' });

    // Emptying a form is a draft too: it stays empty over committed text,
    // while the untouched form follows a newer commit.
    await fill(page, '#business-plan', '');
    assert.equal(await drafts(page), '{"business-plan":"","brainstorming":"committed sheet"}');
    await open(withState(newer));
    got = await shown(page);
    assert.deepEqual(got.values, { 'business-plan': '', brainstorming: 'newer sheet' });
    assert.deepEqual(got.lines, lines(newer));

    await page.click('#clear');
    assert.deepEqual((await shown(page)).values, { 'business-plan': 'committed plan', brainstorming: 'newer sheet' });
  });
});

test('clear empties forms without committed text', async () => {
  await session.with(withState({ brainstorming: entry('kept') }), async ({ page }) => {
    page.on('dialog', (dialog) => dialog.accept());
    await fillForms(page, { 'business-plan': 'gone', brainstorming: 'also gone' });
    await page.click('#clear');
    const got = await shown(page);
    assert.deepEqual(got.values, { 'business-plan': '', brainstorming: 'kept' });
    assert.equal(got.state, CLEARED);
    assert.equal(await drafts(page), null);
  });
});

test('drafts that do not read as an object of strings are passed over', async (t) => {
  const stored = ['garbage', 'null', '[]', '"text"', '{"business-plan":5,"brainstorming":null}'];
  for (const value of stored) {
    await t.test(value, async () => {
      const initScript = `if (location.protocol === 'file:') {
        window.localStorage.setItem(${JSON.stringify(DRAFT_KEY)}, ${JSON.stringify(value)});
      }`;
      await session.with(withState({ 'business-plan': entry('plan'), brainstorming: entry('sheet') }), async ({ page }) => {
        assert.deepEqual((await shown(page)).values, { 'business-plan': 'plan', brainstorming: 'sheet' });
      }, { initScript });
    });
  }
});

// Records the media type of every in-memory file the page hands out.
const RECORD_BLOBS = `(() => {
  const create = URL.createObjectURL;
  window.blobTypes = [];
  URL.createObjectURL = (blob) => { window.blobTypes.push(blob.type); return create(blob); };
})();`;

test('export downloads velm-commit.json with the non-blank forms, text untrimmed', async (t) => {
  const cases = [
    {
      name: 'both forms, surrounding white space kept',
      fill: { 'business-plan': '  # Plan\n\nSell tea.\n', brainstorming: '\tidea one\r\nidea two  ' },
      bundle: bundleOf(['business-plan', '  # Plan\n\nSell tea.\n'], ['brainstorming', '\tidea one\nidea two  ']),
    },
    {
      name: 'a form of white space only is left out',
      fill: { 'business-plan': ' \n\t \u00a0', brainstorming: 'x' },
      bundle: bundleOf(['brainstorming', 'x']),
      // The layout itself: one space per level, a space after each colon,
      // members in order, no line break at the end.
      bytes: '{\n "velm_forms": 1,\n "forms": [\n  {\n   "id": "brainstorming",\n'
        + '   "title": "Brainstorming",\n   "type": "text/plain",\n   "text": "x"\n  }\n ]\n}',
    },
    {
      name: 'Persian text with zero-width non-joiners',
      fill: { 'business-plan': PERSIAN, brainstorming: '' },
      bundle: bundleOf(['business-plan', PERSIAN]),
    },
    {
      name: 'quotes, backslashes and control characters',
      fill: { 'business-plan': 'say "hi" \\ \u0001 </script>', brainstorming: '' },
      bundle: bundleOf(['business-plan', 'say "hi" \\ \u0001 </script>']),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await session.with(template(), async ({ page, exported }) => {
        await fillForms(page, c.fill);
        const before = { drafts: await drafts(page), values: (await shown(page)).values };
        const { name, bytes } = await exported();
        assert.equal(name, 'velm-commit.json');
        const expected = JSON.stringify(c.bundle, null, 1);
        assert.equal(bytes.toString('utf8'), expected);
        assert.ok(bytes.equals(Buffer.from(c.bytes ?? expected, 'utf8')), 'bytes differ');
        assert.deepEqual(await page.evaluate(() => window.blobTypes), ['application/json;charset=utf-8']);

        const got = await shown(page);
        assert.equal(got.state,
          `exported <b>${c.bundle.forms.length}</b> form(s) - now run the commit command`);
        assert.deepEqual(got.values, before.values, 'export leaves the forms alone');
        assert.equal(await drafts(page), before.drafts, 'export leaves the drafts alone');
        // The link goes away after a short while.
        await page.waitForFunction(() => document.querySelectorAll('a').length === 0, { timeout: 10000 });
      }, { initScript: RECORD_BLOBS });
    });
  }
});

test('export takes committed text shown without a draft', async () => {
  const doc = { 'business-plan': entry('plan', { type: 'text/markdown' }), brainstorming: entry('sheet') };
  await session.with(withState(doc), async ({ exported }) => {
    const { bytes } = await exported();
    assert.equal(bytes.toString('utf8'),
      JSON.stringify(bundleOf(['business-plan', 'plan'], ['brainstorming', 'sheet']), null, 1));
  });
});

test('export of blank forms says nothing to commit and downloads nothing', async (t) => {
  const cases = {
    'as printed': {},
    'white space only': { 'business-plan': ' \n ', brainstorming: '\t\r\n\u2003' },
  };
  for (const [name, values] of Object.entries(cases)) {
    await t.test(name, async () => {
      await session.with(template(), async ({ page, exportedNothing }) => {
        await fillForms(page, values);
        await exportedNothing();
        assert.equal((await shown(page)).state, 'nothing to commit');
        assert.equal(await page.evaluate(() => document.querySelectorAll('a').length), 0);
      });
    });
  }
});

test('the exported count shows in bold in the good colour', async () => {
  await session.with(template(), async ({ page, exported }) => {
    await fillForms(page, { 'business-plan': 'a', brainstorming: 'b' });
    await exported();
    const bold = await page.evaluate(() => {
      const b = document.querySelector('#state b');
      const probe = document.createElement('span');
      probe.style.color = 'var(--good)';
      document.body.append(probe);
      const good = getComputedStyle(probe).color;
      probe.remove();
      return { text: b.textContent, weight: Number(getComputedStyle(b).fontWeight), color: getComputedStyle(b).color, good };
    });
    assert.equal(bold.text, '2');
    assert.ok(bold.weight >= 700);
    assert.equal(bold.color, bold.good);
  });
});

test('the policy stops every fetch the page could make', async () => {
  const image = 'https://example.com/pixel.png';
  await session.with(template(), async ({ page }) => {
    const outcome = await page.evaluate(async (src) => {
      const refused = [];
      document.addEventListener('securitypolicyviolation', (e) => refused.push(e.effectiveDirective));
      const fetched = await fetch('https://example.com/').then(() => 'fetched', () => 'refused');
      const img = document.createElement('img');
      img.src = src;
      document.body.append(img);
      await new Promise((resolve) => { img.onerror = resolve; img.onload = resolve; });
      img.remove();
      return { fetched, refused };
    }, image);
    assert.deepEqual(outcome, { fetched: 'refused', refused: ['connect-src', 'img-src'] });
    // Chromium reports the image request and then its failure; the browser
    // refuses it before it leaves, as the session checks.
  }, { expected: /Content[- ]Security[- ]Policy/, blocked: [image] });
});
