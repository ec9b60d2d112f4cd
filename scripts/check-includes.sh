#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Fails when a source file includes a header from a folder its own folder may
# not depend on. The rules are the `include-rules` block of
# docs/architecture.md, one line per folder:
#
#   folder: folders it may include besides itself
#   folder tests: what its *_test.cc files may include on top of that
#
# Any *_test.cc may include tests/support, the helpers shared by the tests.
# Every folder holding C++ must have a line, so a new folder gets its rule
# when it is made. Usage: scripts/check-includes.sh [source-tree]
set -euo pipefail

src=${1:-$(dirname "$0")/..}
rules="$src/docs/architecture.md"
[[ -f $rules ]] || { echo "check-includes: $rules is missing" >&2; exit 2; }

cd "$src"
find . \( -name build -o -name node_modules -o -name .git -o -name debian -o -name 'obj-*' \) -prune \
    -o \( -name '*.cc' -o -name '*.h' \) -type f -print | sed 's|^\./||' | sort |
  xargs grep -H '^#include "' /dev/null |
  awk -v rules="$rules" '
    BEGIN {
      while ((getline line < rules) > 0) {
        if (line ~ /^```include-rules/) { inside = 1; continue }
        if (inside && line ~ /^```/) break
        if (!inside || line ~ /^[[:space:]]*(#|$)/) continue
        split(line, halves, ":")
        n = split(halves[1], key, " ")
        folder = key[1]
        known[folder] = 1
        m = split(halves[2], deps, " ")
        for (i = 1; i <= m; i++) {
          if (n > 1 && key[2] == "tests") test_allowed[folder, deps[i]] = 1
          else allowed[folder, deps[i]] = 1
        }
      }
      if (!inside) { print "check-includes: no include-rules block in " rules > "/dev/stderr"; exit 2 }
    }
    # The folder a path lies in: the longest folder named in the rules.
    function folder_of(path,   best, f) {
      best = ""
      for (f in known) {
        if (index(path, f "/") == 1 && length(f) > length(best)) best = f
      }
      return best
    }
    {
      file = $0; sub(/:.*/, "", file)
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      from = folder_of(file)
      if (from == "") {
        if (!(file in unruled)) print file ": its folder has no line in the include rules"
        unruled[file] = 1; bad = 1; next
      }
      to = folder_of(target)
      if (to == from) next
      if (to != "" && ((from, to) in allowed)) next
      if (to != "" && file ~ /_test\.cc$/ && ((from, to) in test_allowed || to == "tests/support")) next
      print file ": " from "/ may not include \"" target "\"" (to == "" ? " (a folder with no rule)" : "")
      bad = 1
    }
    END { exit bad }
  ' || { echo "check-includes: see the dependency rules in docs/architecture.md" >&2; exit 1; }
