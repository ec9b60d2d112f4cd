// SPDX-License-Identifier: Apache-2.0
//
// The changes view: what a draft changes against the committed text, line by
// line, and how long a text is in words and characters. Everything private
// lives inside changesView; the page uses the four functions named after it.
var changesView = (function () {
  'use strict';

  // The largest edit distance (lines removed plus lines added) that lineDiff
  // searches for when renderChanges asks; beyond it the view only says how
  // much differs. The search costs at most about (lines in the changed
  // stretch) x (this), and far less on ordinary texts.
  var DIFF_BUDGET = 4000;
  // Unchanged lines shown before and after each change.
  var CONTEXT = 3;
  // The most lines, changed and unchanged, the view builds elements for;
  // the changed lines beyond are counted in one line, so that a huge new
  // text, or a text changed in every tenth line, stays a few thousand nodes
  // that lay out in a blink.
  var SHOWN_LINES = 2000;

  var NUMBER = new Intl.NumberFormat('en');

  function number(n) {
    return NUMBER.format(n);
  }

  function counted(n, one, many) {
    return number(n) + ' ' + (n === 1 ? one : many);
  }

  // The lines of text as a text area shows them: "\r\n", "\r" and "\n" each
  // end a line, and the line ends themselves are not part of any line. A text
  // that ends with a line end has an empty last line, as the text area shows
  // one; the empty text has no lines.
  function splitLines(text) {
    return text === '' ? [] : text.split(/\r\n|\r|\n/);
  }

  // Which line ends text uses: 'LF', 'CRLF', 'CR', 'mixed', or '' for none.
  function lineEnds(text) {
    var crlf = 0;
    var cr = 0;
    var lf = 0;
    if (text.indexOf('\r') < 0) return text.indexOf('\n') < 0 ? '' : 'LF';
    var pattern = /\r\n|\r|\n/g;
    var found;
    while ((found = pattern.exec(text)) !== null) {
      if (found[0] === '\r\n') crlf = 1;
      else if (found[0] === '\r') cr = 1;
      else lf = 1;
      if (crlf + cr + lf > 1) return 'mixed';
    }
    return crlf ? 'CRLF' : cr ? 'CR' : 'LF';
  }

  // Finds a point on a shortest edit path through a[aLo, aHi) and
  // b[bLo, bHi) by searching forward from the start and backward from the end
  // at once until the two searches meet (the middle of the path). The first
  // and last lines of the two ranges must differ. limit bounds the number of
  // steps of each search. Returns { x, y, d } with the point and the edit
  // distance of the whole range, or null if the searches did not meet within
  // limit steps.
  //
  // fwd[k] holds the furthest x reached on diagonal k = x - y from the start;
  // back[k] the furthest distance from the end (in lines of a) on diagonal
  // k = (aHi - x) - (bHi - y). Paths may run past the edge of the grid, where
  // nothing matches; they can never come back, and the point returned is
  // brought back onto the grid along its diagonal, which keeps it on a
  // shortest path.
  function middle(a, aLo, aHi, b, bLo, bHi, limit, fwd, back, off) {
    var n = aHi - aLo;
    var m = bHi - bLo;
    var delta = n - m;
    var odd = (delta & 1) === 1;
    var last = Math.min(limit, (n + m + 1) >> 1);
    fwd[off + 1] = 0;
    back[off + 1] = 0;
    for (var d = 0; d <= last; d++) {
      var k, x, y, other;
      for (k = -d; k <= d; k += 2) {
        if (k === -d || (k !== d && fwd[off + k - 1] < fwd[off + k + 1])) x = fwd[off + k + 1];
        else x = fwd[off + k - 1] + 1;
        y = x - k;
        while (x < n && y < m && a[aLo + x] === b[bLo + y]) {
          x++;
          y++;
        }
        fwd[off + k] = x;
        // With an odd delta the paths meet after a forward step, against the
        // backward paths of d - 1 steps.
        if (odd && delta - k >= -(d - 1) && delta - k <= d - 1) {
          other = n - back[off + delta - k];
          if (x >= other) return onGrid(x, k, n, m, 2 * d - 1);
        }
      }
      for (k = -d; k <= d; k += 2) {
        if (k === -d || (k !== d && back[off + k - 1] < back[off + k + 1])) x = back[off + k + 1];
        else x = back[off + k - 1] + 1;
        y = x - k;
        while (x < n && y < m && a[aHi - 1 - x] === b[bHi - 1 - y]) {
          x++;
          y++;
        }
        back[off + k] = x;
        if (!odd && delta - k >= -d && delta - k <= d) {
          other = fwd[off + delta - k];
          if (other >= n - x) return onGrid(other, delta - k, n, m, 2 * d);
        }
      }
    }
    return null;
  }

  // The point at x on diagonal k, moved back along the diagonal onto the
  // n x m grid if it lies past its far edge.
  function onGrid(x, k, n, m, d) {
    x = Math.min(x, n, m + k);
    return { x: x, y: x - k, d: d };
  }

  // Marks in gone (over a) and fresh (over b) the lines of a shortest edit
  // script between a[aLo, aHi) and b[bLo, bHi), given first, the middle
  // point of the whole range; fwd and back must hold searches of half its
  // edit distance. The ranges are split at middle points until each is
  // trivial; a stack instead of recursion keeps deep splits off the call
  // stack.
  function mark(a, aLo, aHi, b, bLo, bHi, gone, fresh, fwd, back, off, first) {
    var stack = [aLo, aHi, bLo, bHi];
    var split = first;
    while (stack.length > 0) {
      bHi = stack.pop();
      bLo = stack.pop();
      aHi = stack.pop();
      aLo = stack.pop();
      while (aLo < aHi && bLo < bHi && a[aLo] === b[bLo]) {
        aLo++;
        bLo++;
      }
      while (aLo < aHi && bLo < bHi && a[aHi - 1] === b[bHi - 1]) {
        aHi--;
        bHi--;
      }
      if (aLo === aHi || bLo === bHi) {
        while (aLo < aHi) gone[aLo++] = 1;
        while (bLo < bHi) fresh[bLo++] = 1;
        continue;
      }
      // The first split was found already, while the distance was measured.
      var point = split || middle(a, aLo, aHi, b, bLo, bHi, off - 2, fwd, back, off);
      split = null;
      stack.push(aLo, aLo + point.x, bLo, bLo + point.y);
      stack.push(aLo + point.x, aHi, bLo + point.y, bHi);
    }
  }

  function run(type, oldStart, newStart, lines) {
    return { type: type, oldStart: oldStart, newStart: newStart, lines: lines };
  }

  // A line diff of oldText and newText (see splitLines for what a line is).
  // Lines are compared without their line ends: the text area only ever holds
  // "\n", so a committed text with "\r\n" would otherwise differ in every
  // line; renderChanges reports a change of line ends once, above the lines.
  //
  // budget is the largest edit distance (lines removed plus lines added) worth
  // searching for (by default the view's own, 4,000), and so bounds the work:
  // about (changed stretch) x budget line comparisons at worst. A stretch
  // that is all removed or all added needs no search and is always given. Returns { tooMany: true, differing: N } when
  // the texts differ by more, where N counts the lines of the stretch from the
  // first to the last differing line, in the longer text (every line outside
  // it is unchanged). Otherwise returns the runs, in order, each
  //   { type: 'same' | 'del' | 'ins', oldStart, newStart, lines }
  // with the 0-based numbers of its first line in the old and the new text
  // and its lines (for 'same', as they read in the old text). No two adjacent
  // runs have the same type, and within a change 'del' comes before 'ins'.
  function lineDiff(oldText, newText, budget) {
    if (budget === undefined) budget = DIFF_BUDGET;
    var older = splitLines(oldText);
    var newer = splitLines(newText);
    var head = 0;
    while (head < older.length && head < newer.length && older[head] === newer[head]) head++;
    var oldEnd = older.length;
    var newEnd = newer.length;
    while (oldEnd > head && newEnd > head && older[oldEnd - 1] === newer[newEnd - 1]) {
      oldEnd--;
      newEnd--;
    }
    var n = oldEnd - head;
    var m = newEnd - head;
    var gone = null;
    var fresh = null;
    if (n > 0 && m > 0) {
      if (Math.abs(n - m) > budget) return { tooMany: true, differing: Math.max(n, m) };
      // Each distinct line becomes a small integer, so that the search
      // compares numbers, not strings.
      var ids = new Map();
      var a = new Int32Array(n);
      var b = new Int32Array(m);
      var i, id;
      for (i = 0; i < n; i++) {
        id = ids.get(older[head + i]);
        if (id === undefined) ids.set(older[head + i], id = ids.size);
        a[i] = id;
      }
      for (i = 0; i < m; i++) {
        id = ids.get(newer[head + i]);
        if (id === undefined) ids.set(newer[head + i], id = ids.size);
        b[i] = id;
      }
      var steps = Math.min((budget + 1) >> 1, (n + m + 1) >> 1);
      var off = steps + 2;
      var fwd = new Int32Array(2 * off + 1);
      var back = new Int32Array(2 * off + 1);
      var split = middle(a, 0, n, b, 0, m, steps, fwd, back, off);
      if (split === null || split.d > budget) return { tooMany: true, differing: Math.max(n, m) };
      gone = new Uint8Array(n);
      fresh = new Uint8Array(m);
      mark(a, 0, n, b, 0, m, gone, fresh, fwd, back, off, split);
    }

    var runs = [];
    if (head > 0) runs.push(run('same', 0, 0, older.slice(0, head)));
    var x = 0;
    var y = 0;
    while (x < n || y < m) {
      var from = x;
      if (gone === null) x = n;
      else while (x < n && gone[x] === 1) x++;
      if (x > from) runs.push(run('del', head + from, head + y, older.slice(head + from, head + x)));
      from = y;
      if (fresh === null) y = m;
      else while (y < m && fresh[y] === 1) y++;
      if (y > from) runs.push(run('ins', head + x, head + from, newer.slice(head + from, head + y)));
      from = x;
      // Unmarked lines pair up in order: the marks come from one path.
      while (x < n && y < m && gone[x] === 0 && fresh[y] === 0) {
        x++;
        y++;
      }
      if (x > from) runs.push(run('same', head + from, head + y - (x - from), older.slice(head + from, head + x)));
    }
    if (oldEnd < older.length) runs.push(run('same', oldEnd, newEnd, older.slice(oldEnd)));
    return runs;
  }

  function element(doc, name, className, text) {
    var node = doc.createElement(name);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // One line of the view. A removed or added line carries a visible "-" or
  // "+" (kept in print, where background colours are usually dropped) and,
  // for screen readers, which do not announce del and ins, the words
  // "removed:" or "added:" in text that is not shown; the visible sign is
  // hidden from them so that it is not read out as "minus". The line's own
  // text runs in the direction of its first strong letter.
  function line(doc, type, text) {
    var row = element(doc, type === 'del' ? 'del' : type === 'ins' ? 'ins' : 'div', 'changes-line');
    if (type !== 'same') {
      var sign = element(doc, 'span', 'changes-sign', type === 'del' ? '-' : '+');
      sign.setAttribute('aria-hidden', 'true');
      row.appendChild(sign);
      row.appendChild(element(doc, 'span', 'changes-said', type === 'del' ? 'removed: ' : 'added: '));
    }
    row.appendChild(element(doc, 'span', 'changes-text', text));
    return row;
  }

  function note(doc, className, text) {
    return element(doc, 'p', className, text);
  }

  // The rows for runs: the removed and added lines, CONTEXT unchanged lines
  // on each side of a change, and one line for each stretch of unchanged
  // lines left out; a stretch of a single line is shown rather than replaced
  // by a line that says so. After SHOWN_LINES lines the view ends, within a
  // change or with the context after the last change shown, and counts the
  // changed lines left out.
  function rows(doc, runs, into) {
    var shown = 0;
    var changed = 0;
    var total = 0;
    var r;
    for (r = 0; r < runs.length; r++) if (runs[r].type !== 'same') total += runs[r].lines.length;
    function fold(count) {
      into.appendChild(element(doc, 'div', 'changes-fold', '\u2026 ' + counted(count, 'unchanged line', 'unchanged lines') + ' \u2026'));
    }
    function show(type, lines, from, to) {
      for (var i = from; i < to; i++) into.appendChild(line(doc, type, lines[i]));
      shown += to - from;
    }
    for (r = 0; r < runs.length; r++) {
      var lines = runs[r].lines;
      var count = lines.length;
      if (runs[r].type !== 'same') {
        var room = Math.min(count, SHOWN_LINES - shown);
        show(runs[r].type, lines, 0, room);
        changed += room;
        if (room < count) break;
        continue;
      }
      var before = r > 0 ? CONTEXT : 0;
      var after = r < runs.length - 1 ? CONTEXT : 0;
      var whole = count - before - after < 2;
      // No room for a line of the next change after this stretch's lines.
      if (after > 0 && shown + (whole ? count : before + after) >= SHOWN_LINES) {
        show('same', lines, 0, Math.min(before, count));
        break;
      }
      if (whole) {
        show('same', lines, 0, count);
        continue;
      }
      show('same', lines, 0, before);
      fold(count - before - after);
      show('same', lines, count - after, count);
    }
    if (changed < total) {
      into.appendChild(element(doc, 'div', 'changes-fold', '\u2026 and ' + counted(total - changed, 'more changed line', 'more changed lines') + ' \u2026'));
    }
  }

  // Fills region with the changes from oldText to newText, through DOM
  // methods only: a summary, a note if the line ends changed, and the lines.
  function renderChanges(doc, region, oldText, newText) {
    var view = doc.createDocumentFragment();
    region.classList.add('changes');
    if (oldText === newText) {
      view.appendChild(note(doc, 'changes-summary', 'no changes'));
      region.replaceChildren(view);
      return;
    }
    var runs = lineDiff(oldText, newText, DIFF_BUDGET);
    if (runs.tooMany) {
      view.appendChild(note(doc, 'changes-summary',
        'too many changes to show; ' + number(runs.differing) + ' lines differ'));
      region.replaceChildren(view);
      return;
    }
    var removed = 0;
    var added = 0;
    for (var r = 0; r < runs.length; r++) {
      if (runs[r].type === 'del') removed += runs[r].lines.length;
      else if (runs[r].type === 'ins') added += runs[r].lines.length;
    }
    var parts = [];
    if (removed > 0) parts.push(counted(removed, 'line', 'lines') + ' removed');
    if (added > 0) parts.push(counted(added, 'line', 'lines') + ' added');
    // Lines are compared without their line ends, so a change of line ends
    // alone is said once here rather than shown on every line.
    var from = lineEnds(oldText);
    var to = lineEnds(newText);
    var ends = from !== '' && to !== '' && from !== to ? 'line ends changed from ' + from + ' to ' + to : '';
    if (parts.length === 0) {
      // The lines are the same, so the texts differ in their line ends only.
      view.appendChild(note(doc, 'changes-summary', ends || 'only line ends changed'));
      region.replaceChildren(view);
      return;
    }
    view.appendChild(note(doc, 'changes-summary', parts.join(', ')));
    if (ends) view.appendChild(note(doc, 'changes-ends', ends));
    var list = element(doc, 'div', 'changes-lines');
    rows(doc, runs, list);
    view.appendChild(list);
    region.replaceChildren(view);
  }

  // Whether the code point c separates words.
  function isSpace(c) {
    return c === 32 || (c >= 9 && c <= 13) || c === 0x85 || c === 0xa0 || c === 0x1680
      || (c >= 0x2000 && c <= 0x200b) || c === 0x2028 || c === 0x2029 || c === 0x202f
      || c === 0x205f || c === 0x3000 || c === 0xfeff;
  }

  // Whether c is a Chinese character or kana, each of which counts as a word
  // of its own, as writers' editors count them: these scripts put no spaces
  // between words.
  function isIdeograph(c) {
    return (c >= 0x3040 && c <= 0x30ff) || (c >= 0x31f0 && c <= 0x31ff) || (c >= 0x3400 && c <= 0x4dbf)
      || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff66 && c <= 0xff9f)
      || (c >= 0x20000 && c <= 0x3ffff);
  }

  // Whether c is punctuation of those scripts ("、", "。", "，" ...), which
  // neither starts a word nor ends one.
  function isIdeographicMark(c) {
    return (c >= 0x3001 && c <= 0x303f) || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff01 && c <= 0xff0f)
      || (c >= 0xff1a && c <= 0xff20) || (c >= 0xff3b && c <= 0xff40) || (c >= 0xff5b && c <= 0xff65);
  }

  // Counts text as a writer's editor does. characters: code points, every
  // space and line end included, "\r\n" counting as one (a letter with a
  // combining accent counts as two, an emoji built of several code points as
  // several: finding user-perceived characters takes a segmenter far too slow
  // for every key on a long text). words: runs of characters between spaces,
  // except that each Chinese character or kana counts as one word. One pass
  // over the UTF-16 code units.
  function countText(text) {
    var words = 0;
    var characters = 0;
    var inWord = false;
    var n = text.length;
    for (var i = 0; i < n; i++) {
      var c = text.charCodeAt(i);
      characters++;
      if (c < 0x80) {
        if (c === 32 || (c >= 9 && c <= 13)) {
          inWord = false;
          if (c === 13 && i + 1 < n && text.charCodeAt(i + 1) === 10) i++;
        } else if (!inWord) {
          inWord = true;
          words++;
        }
        continue;
      }
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < n) {
        var low = text.charCodeAt(i + 1);
        if (low >= 0xdc00 && low <= 0xdfff) {
          c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
          i++;
        }
      }
      if (isSpace(c)) {
        inWord = false;
      } else if (isIdeograph(c)) {
        inWord = false;
        words++;
      } else if (!inWord && !isIdeographicMark(c)) {
        inWord = true;
        words++;
      }
    }
    return { words: words, characters: characters };
  }

  // "1,234 words, 5,678 characters".
  function formatCount(count) {
    return counted(count.words, 'word', 'words') + ', ' + counted(count.characters, 'character', 'characters');
  }

  return { lineDiff: lineDiff, renderChanges: renderChanges, countText: countText, formatCount: formatCount };
}());
var lineDiff = changesView.lineDiff;
var renderChanges = changesView.renderChanges;
var countText = changesView.countText;
var formatCount = changesView.formatCount;
