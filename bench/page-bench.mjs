// SPDX-License-Identifier: Apache-2.0
//
// The forms page in headless Chromium and Firefox ESR with big texts: how long
// a rendered page takes to load, and what each key press costs. Run with the
// browser tests' node_modules (tests/browser, `npm ci`):
//
//   node bench/page-bench.mjs PAGE OUT_DIR
//
// PAGE is the page as velm-forms prints it; OUT_DIR gets page-raw.json and
// page-results.md (the table). In the environment:
//   PAGE_ENGINES     engines to run            (default "chromium firefox")
//   PAGE_LOAD_MB     committed text sizes, MB  (default "1 10 50")
//   PAGE_LOAD_RUNS   loads per size            (default 3)
//   PAGE_KEY_KB      text sizes for typing, KB (default "10 100 1000 4000")
//   PAGE_KEYS        key presses per size      (default 50)
//   PAGE_LINE_KB     sizes of one line without a break, KB (default "1000")
//   PAGE_LINE_RUNS   runs per size and page    (default 3)
//   PAGE_TIMEOUT     seconds one load may take before it counts as not ready
//                    (default 60); a size that times out is not tried larger
//
// Load: DOMContentLoaded and the first frame after it (two animation frames
// after DOMContentLoaded, so layout and paint of the filled forms are in),
// from navigation start, median of the runs. Typing: real key presses at the
// end of a text that fills the first form; the input handler's own time (every
// input listener the page adds, wrapped), key-to-paint (the key event's time
// stamp to the first frame painted after it), and the time of each local
// storage write, median and p95, with key-to-paint in a bare text area
// holding the same text beside them. One long line: a text of that many
// characters without a line break, in the page and in a bare page holding
// one text area filled by a script with the same text, as the floor: the
// first frame after loading, a click into the text area with a key press
// until the key is painted, then ten more keys (key to paint).
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import { ENGINES, Session, encodeState, withBlock } from '../tests/browser/harness.mjs';

const [pagePath, outDir] = process.argv.slice(2);
if (!pagePath || !outDir) {
  console.error('usage: node bench/page-bench.mjs PAGE OUT_DIR');
  process.exit(2);
}
const words = (name, fallback) => (process.env[name] ?? fallback).split(/\s+/).filter(Boolean);
const engines = words('PAGE_ENGINES', 'chromium firefox');
const loadMB = words('PAGE_LOAD_MB', '1 10 50').map(Number);
const loadRuns = Number(process.env.PAGE_LOAD_RUNS ?? 3);
const keyKB = words('PAGE_KEY_KB', '10 100 1000 4000').map(Number);
const keys = Number(process.env.PAGE_KEYS ?? 50);
const lineKB = words('PAGE_LINE_KB', '1000').map(Number);
const lineRuns = Number(process.env.PAGE_LINE_RUNS ?? 3);
const timeout = Number(process.env.PAGE_TIMEOUT ?? 60) * 1000;

const page0 = readFileSync(pagePath, 'utf8');
const scratch = mkdtempSync(join(tmpdir(), 'velm-page-bench-'));
mkdirSync(outDir, { recursive: true });

// bytes of plain prose, a numbered line at a time, as a long plan reads.
function prose(bytes) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = `${String(i).padStart(7, '0')} tea sold by the cup at the station, mornings and evenings; costs and prices.\n`;
    lines.push(line);
    size += line.length;
  }
  return lines.join('').slice(0, bytes);
}

// chars of prose without a line break: a pasted paragraph, one table row.
function oneLine(chars) {
  const sentence = 'Tea sold by the cup at the station, mornings and evenings; costs and prices. ';
  return sentence.repeat(Math.ceil(chars / sentence.length)).slice(0, chars);
}

// The floor: a page holding nothing but a text area that a script fills.
function bare(text) {
  const literal = JSON.stringify(text).replace(/</g, '\\u003c');
  return '<!doctype html><html lang="en"><meta charset="utf-8"><title>bare</title>'
    + '<textarea id="business-plan" style="display:block;width:100%;min-height:170px"></textarea>'
    + `<script>document.getElementById('business-plan').value = ${literal};</script></html>`;
}

// The page as render writes it with text committed in the first form.
function rendered(text) {
  const doc = {
    brainstorming: { event: 'd41d8cd9', hash: 'e3b0c442', size: 5, text: 'ideas', type: 'text/plain' },
    'business-plan': { event: '3f9a01c2', hash: '5e884898', size: text.length, text, type: 'text/markdown' },
  };
  return withBlock(page0, encodeState(doc));
}

// Run in every page before its own script.
const PROBE = `(() => {
  const b = window.__bench = { input: [], keys: [], sets: [] };
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, options) {
    if (type === 'input' && typeof fn === 'function') {
      const inner = fn;
      fn = function (event) {
        const t0 = performance.now();
        try { return inner.call(this, event); } finally { b.input.push(performance.now() - t0); }
      };
    }
    return add.call(this, type, fn, options);
  };
  const set = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    const t0 = performance.now();
    try { return set.call(this, key, value); } finally { b.sets.push(performance.now() - t0); }
  };
  add.call(window, 'keydown', (event) => {
    const start = event.timeStamp;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => b.keys.push(performance.now() - start);
      channel.port2.postMessage(0);
    });
  }, true);
  add.call(document, 'DOMContentLoaded', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => { b.frame = performance.now(); }));
  });
})();`;

function quantile(values, q) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}
const median = (v) => quantile(v, 0.5);

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: over ${ms} ms`)), ms); }),
  ]);
}

// Opens html in a fresh context of session, runs fn(page), closes it.
async function inPage(session, html, fn) {
  const file = join(scratch, 'forms.html');
  writeFileSync(file, html);
  const context = await session.browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.evaluateOnNewDocument(PROBE);
    return await fn(page, pathToFileURL(file).href);
  } finally {
    await withTimeout(context.close(), 30000, 'closing the page').catch(() => {});
  }
}

// Opens url and waits for the first frame after DOMContentLoaded, all within
// the timeout.
async function untilFirstFrame(page, url) {
  const started = Date.now();
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout });
  await page.waitForFunction(() => window.__bench.frame !== undefined,
    { timeout: Math.max(1000, timeout - (Date.now() - started)), polling: 100 });
}

// Presses key and waits until the frame after it is painted.
async function pressUntilPainted(page, key) {
  const before = await page.evaluate(() => window.__bench.keys.length);
  await withTimeout(page.keyboard.press(key), timeout, 'a key');
  await page.waitForFunction((n) => window.__bench.keys.length > n, { timeout, polling: 10 }, before);
}

async function load(session, html) {
  return inPage(session, html, async (page, url) => {
    await untilFirstFrame(page, url);
    return page.evaluate(() => ({
      dcl: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
      frame: window.__bench.frame,
    }));
  });
}

async function typing(session, html) {
  return inPage(session, html, async (page, url) => {
    await page.goto(url, { waitUntil: 'load', timeout });
    await page.focus('#business-plan');
    await page.evaluate(() => {
      const area = document.getElementById('business-plan');
      area.setSelectionRange(area.value.length, area.value.length);
    });
    await sleep(500);
    for (let i = 0; i < keys; i++) {
      await pressUntilPainted(page, i % 10 === 9 ? ' ' : 'a');
      await sleep(60);
    }
    // The last, deferred save, if the page makes one.
    await sleep(1500);
    return page.evaluate(() => window.__bench);
  });
}

// Loads html, clicks into the first form and presses a key: the first frame,
// the click-and-key time until the key is painted, then ten more keys.
async function longLine(session, html) {
  return inPage(session, html, async (page, url) => {
    await untilFirstFrame(page, url);
    const frame = await page.evaluate(() => window.__bench.frame);
    await sleep(300);
    const t0 = performance.now();
    // A busy page can hold the click or the key itself, not only the paint.
    await withTimeout((async () => {
      await page.click('#business-plan');
      await page.keyboard.press('a');
      await page.waitForFunction(() => window.__bench.keys.length > 0, { timeout, polling: 10 });
    })(), timeout, 'click and key');
    const clickKey = performance.now() - t0;
    for (let i = 0; i < 10; i++) {
      await pressUntilPainted(page, i % 5 === 4 ? ' ' : 'a');
      await sleep(60);
    }
    const keyTimes = await page.evaluate(() => window.__bench.keys.slice(1));
    return { frame, clickKey, paint: [median(keyTimes), quantile(keyTimes, 0.95)] };
  });
}

const results = { engines: {}, loadMB, keyKB, keys, loadRuns, lineKB, lineRuns };
for (const engine of engines) {
  console.error(`== ${ENGINES[engine].name}`);
  // Firefox rounds performance.now() to whole milliseconds unless told not to.
  const session = await Session.start({ engine, firefoxPrefs: { 'privacy.reduceTimerPrecision': false } });
  const r = results.engines[engine] = { load: {}, typing: {}, line: {} };
  try {
    let gaveUp = false;
    for (const mb of loadMB) {
      if (gaveUp) { r.load[mb] = { notRun: true }; continue; }
      const html = rendered(prose(mb * 1e6));
      const runs = [];
      for (let i = 0; i < loadRuns; i++) {
        try {
          runs.push(await load(session, html));
        } catch (error) {
          console.error(`   ${mb} MB: ${error.message}`);
          r.load[mb] = { timedOut: timeout };
          gaveUp = true;
          break;
        }
        console.error(`   load ${mb} MB: DOMContentLoaded ${runs.at(-1).dcl.toFixed(0)} ms, `
          + `first frame ${runs.at(-1).frame.toFixed(0)} ms`);
      }
      if (!gaveUp) r.load[mb] = { dcl: median(runs.map((x) => x.dcl)), frame: median(runs.map((x) => x.frame)), runs };
    }
    for (const kb of keyKB) {
      const b = await typing(session, rendered(prose(kb * 1000)));
      const floor = await typing(session, bare(prose(kb * 1000)));
      r.typing[kb] = {
        input: [median(b.input), quantile(b.input, 0.95)],
        paint: [median(b.keys), quantile(b.keys, 0.95)],
        barePaint: [median(floor.keys), quantile(floor.keys, 0.95)],
        sets: b.sets.length, setMedian: median(b.sets),
        raw: b,
      };
      console.error(`   type ${kb} KB: input ${r.typing[kb].input.map((x) => x.toFixed(2)).join('/')} ms, `
        + `key-to-paint ${r.typing[kb].paint.map((x) => x.toFixed(1)).join('/')} ms, ${b.sets.length} writes; `
        + `bare text area key-to-paint ${r.typing[kb].barePaint.map((x) => x.toFixed(1)).join('/')} ms`);
    }
    for (const kb of lineKB) {
      const text = oneLine(kb * 1000);
      r.line[kb] = {};
      for (const [name, html] of [['page', rendered(text)], ['bare', bare(text)]]) {
        const runs = [];
        for (let i = 0; i < lineRuns; i++) {
          try {
            runs.push(await longLine(session, html));
          } catch (error) {
            console.error(`   one line ${kb} KB, ${name}: ${error.message}`);
            break;
          }
          const x = runs.at(-1);
          console.error(`   one line ${kb} KB, ${name}: first frame ${x.frame.toFixed(0)} ms, `
            + `click and key ${x.clickKey.toFixed(0)} ms, key-to-paint ${x.paint.map((v) => v.toFixed(1)).join('/')} ms`);
        }
        r.line[kb][name] = runs.length < lineRuns ? { timedOut: timeout, runs } : {
          frame: median(runs.map((x) => x.frame)),
          clickKey: median(runs.map((x) => x.clickKey)),
          paint: median(runs.map((x) => x.paint[0])),
          runs,
        };
      }
    }
  } finally {
    await session.close();
  }
}
rmSync(scratch, { recursive: true, force: true });
writeFileSync(join(outDir, 'page-raw.json'), JSON.stringify(results));

const ms = (x) => (x === null || x === undefined ? '-' : x < 10 ? `${x.toFixed(2)} ms` : `${x.toFixed(0)} ms`);
const lines = [];
lines.push('| load, committed text | engine | DOMContentLoaded | first frame |', '|---|---|---:|---:|');
for (const mb of loadMB) {
  for (const engine of engines) {
    const l = results.engines[engine].load[mb];
    const cells = l.timedOut ? [`over ${l.timedOut / 1000} s`, `over ${l.timedOut / 1000} s`]
      : l.notRun ? ['not run', 'not run'] : [ms(l.dcl), ms(l.frame)];
    lines.push(`| ${mb} MB | ${ENGINES[engine].name} | ${cells.join(' | ')} |`);
  }
}
lines.push('', `| typing, text | engine | input handler median | p95 | key-to-paint median | p95 | storage writes (median) | bare text area: key-to-paint median | p95 |`,
  '|---|---|---:|---:|---:|---:|---:|---:|---:|');
for (const kb of keyKB) {
  for (const engine of engines) {
    const t = results.engines[engine].typing[kb];
    const size = kb >= 1000 ? `${kb / 1000} MB` : `${kb} KB`;
    lines.push(`| ${size} | ${ENGINES[engine].name} | ${ms(t.input[0])} | ${ms(t.input[1])} | ${ms(t.paint[0])} | `
      + `${ms(t.paint[1])} | ${t.sets} (${ms(t.setMedian)}) | ${ms(t.barePaint[0])} | ${ms(t.barePaint[1])} |`);
  }
}
if (lineKB.length) {
  lines.push('', '| one line, text | engine | first frame: page / bare | click and key: page / bare | key-to-paint median: page / bare |',
    '|---|---|---:|---:|---:|');
  const pair = (l, f) => ['page', 'bare'].map((n) => (l[n].timedOut ? `over ${timeout / 1000} s` : ms(f(l[n])))).join(' / ');
  for (const kb of lineKB) {
    for (const engine of engines) {
      const l = results.engines[engine].line[kb];
      const size = kb >= 1000 ? `${kb / 1000} MB` : `${kb} KB`;
      lines.push(`| ${size} | ${ENGINES[engine].name} | ${pair(l, (x) => x.frame)} | ${pair(l, (x) => x.clickKey)} | `
        + `${pair(l, (x) => x.paint)} |`);
    }
  }
}
const table = lines.join('\n') + '\n';
writeFileSync(join(outDir, 'page-results.md'), table);
process.stdout.write(table);
