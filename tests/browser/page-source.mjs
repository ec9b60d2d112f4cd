// SPDX-License-Identifier: Apache-2.0
//
// Pieces of the forms page's own source (page/page.html), for the checks and
// benchmarks that run them outside the page.
import { readFileSync } from 'node:fs';

const PAGE = new URL('../../page/page.html', import.meta.url);
const BEGIN = '// ---- The changes view ';
const END = '// ---- End of the changes view ';

function between(text, begin, end) {
  const from = text.indexOf(begin);
  const to = text.indexOf(end, from);
  if (from < 0 || to < 0) throw new Error(`page/page.html has no ${begin.trim()} … ${end.trim()} block`);
  return text.slice(from, to);
}

// The changes view's script as the page holds it: it defines lineDiff,
// renderChanges, countText and formatCount.
export function changesScript() {
  return between(readFileSync(PAGE, 'utf8'), BEGIN, END);
}

// The page's whole style sheet.
export function pageStyle() {
  return between(readFileSync(PAGE, 'utf8'), '<style>', '</style>').slice('<style>'.length);
}
