// SPDX-License-Identifier: Apache-2.0
//
// The changes view's script (its block in page/page.html) on big texts, in node and in
// headless Chromium and Firefox ESR: lineDiff, renderChanges and countText.
// Run with the browser tests' node_modules (tests/browser, `npm ci`):
//
//   node bench/changes-bench.mjs
//
// prints a table in milliseconds, median of CHANGES_RUNS runs (default 9)
// after one warm-up run. CHANGES_ENGINES names the engines (default
// "node chromium firefox").
//
// Texts: lines of random words (about 44 bytes a line, one in ten empty), 1 MB
// (23,669 lines) or 10 MB; "one line changed" has a word added to its middle
// line; "unrelated" is another such text from another seed; "every 15th line
// changed" has a word added to every 15th line (1,578 lines, an edit distance
// of 3,156, within the view's search budget of 4,000).
import { Session } from '../tests/browser/harness.mjs';
import { changesScript, pageStyle } from '../tests/browser/page-source.mjs';

const SOURCE = changesScript();
const STYLE = pageStyle();
const runs = Number(process.env.CHANGES_RUNS ?? 9);
const engines = (process.env.CHANGES_ENGINES ?? 'node chromium firefox').split(/\s+/).filter(Boolean);

// Runs in node and, as its source, in the page: builds the texts and times
// each case. Returns { case: median ms }.
function measure(runs) {
  function text(seed, bytes) {
    let s = Math.imul(seed, 0x9e3779b9);
    const random = () => {
      s = (s + 0x6d2b79f5) | 0;
      let t = Math.imul(s ^ (s >>> 15), 1 | s);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const words = ['tea', 'cup', 'station', 'morning', 'kettle', 'price', 'cart', 'the', 'a', 'of', 'and', 'market'];
    const lines = [];
    let size = 0;
    while (size < bytes) {
      const count = 3 + Math.floor(random() * 14);
      const line = random() < 0.1 ? '' : Array.from({ length: count }, () => words[Math.floor(random() * words.length)]).join(' ');
      lines.push(line);
      size += line.length + 1;
    }
    return lines;
  }
  const MB = 1 << 20;
  const base = text(1, MB);
  const one = base.slice();
  one[one.length >> 1] += ' changed';
  const scattered = base.map((line, i) => (i % 15 === 0 ? `${line} changed` : line));
  const old = base.join('\n');
  const oneText = one.join('\n');
  const unrelated = text(2, MB).join('\n');
  const scatteredText = scattered.join('\n');
  const big = text(3, 10 * MB).join('\n');
  const doc = globalThis.document;
  const region = doc ? doc.getElementById('region') : null;

  function median(fn) {
    fn();
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      fn();
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    return times[times.length >> 1];
  }
  const out = {};
  out['lineDiff, 1 MB, one line changed'] = median(() => lineDiff(old, oneText, 4000));
  out['lineDiff, 1 MB, unrelated (too many)'] = median(() => lineDiff(old, unrelated, 4000));
  out['lineDiff, 1 MB, every 15th line changed'] = median(() => lineDiff(old, scatteredText, 4000));
  out['countText, 10 MB'] = median(() => countText(big));
  if (region) {
    const shown = (a, b) => () => {
      renderChanges(doc, region, a, b);
      void region.offsetHeight;
    };
    out['renderChanges + layout, 1 MB, one line changed'] = median(shown(old, oneText));
    out['renderChanges + layout, 1 MB, all new (2,000 lines shown)'] = median(shown('', old));
    out['renderChanges + layout, 1 MB, every 15th line changed'] = median(shown(old, scatteredText));
  }
  return out;
}

const results = {};
for (const engine of engines) {
  if (engine === 'node') {
    const api = new Function(`${SOURCE}; return { lineDiff, renderChanges, countText };`)();
    Object.assign(globalThis, api);
    results.node = measure(runs);
    continue;
  }
  const session = await Session.start({ engine });
  try {
    const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>bench</title><style>
:root { --good: #2b6a1c; --warning: #8c4a00; --line: #dcd6cc; --dim: #5b564e; --text: #26231f; --panel: #fbfaf7; --mono: monospace; }
${STYLE}</style></head><body><div id="region"></div><script>${SOURCE}</script></body></html>`;
    await session.with(html, async ({ page }) => {
      results[engine] = await page.evaluate(`(${measure})(${runs})`);
    });
  } finally {
    await session.close();
  }
}

const cases = [...new Set(Object.values(results).flatMap(Object.keys))];
console.log(`| case | ${engines.join(' | ')} |`);
console.log(`|---|${engines.map(() => '---:').join('|')}|`);
for (const name of cases) {
  console.log(`| ${name} | ${engines.map((e) => (results[e][name] === undefined ? '-' : results[e][name].toFixed(1))).join(' | ')} |`);
}
