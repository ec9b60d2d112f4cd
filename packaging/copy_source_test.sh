#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks scripts/copy-source.sh, the copy of the tree that the Debian package
# is built from: on a small tree with build output in the places and under
# the names people give it, the copy holds the sources and nothing else,
# also when the copy itself is made inside the tree.
# Usage: copy_source_test.sh SOURCE_DIR
set -uo pipefail

source_dir=${1:?usage: copy_source_test.sh SOURCE_DIR}
copy=$source_dir/scripts/copy-source.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

tree=$scratch/my\ tree
mkdir -p "$tree"/{.git,base,tests/browser/node_modules/x,build/debug,out/release,cmake-build-debug,obj-x86_64-linux-gnu,docs/build,pkg,base/out}
touch "$tree"/{CMakeLists.txt,base/a.cc,.git/HEAD,build/debug/CMakeCache.txt,tests/browser/node_modules/x/i.js}
touch "$tree"/{out/release/CMakeCache.txt,out/release/velm-forms,cmake-build-debug/CMakeCache.txt}
touch "$tree"/{obj-x86_64-linux-gnu/CMakeCache.txt,docs/build/notes.md,base/out/kept.cc,pkg/old.deb}
want='./CMakeLists.txt
./base/a.cc
./base/out/kept.cc
./docs/build/notes.md
./tests/browser/node_modules/x/i.js'

listing() { (cd "$1" && find . -type f | LC_ALL=C sort); }

# The copy beside the tree, and inside it (as a package's output directory
# under the tree would put it), leaving out another directory as asked.
for dest in "$scratch/copy" "$tree/pkg/velm-forms-0.1.0"; do
  if ! bash "$copy" "$tree" "$dest" "$tree/pkg" 2>"$scratch/err"; then
    fail "copy into $dest failed: $(cat "$scratch/err")"
    continue
  fi
  got=$(listing "$dest")
  [[ $got == "$want" ]] || fail "the copy into $dest holds:"$'\n'"$got"$'\n'"want:"$'\n'"$want"
done
# A path relative to the tree is left out as well.
bash "$copy" "$tree" "$scratch/copy2" tests/browser/node_modules pkg
got=$(listing "$scratch/copy2")
[[ $got == "$(grep -v node_modules <<<"$want")" ]] || fail "relative leave-out: $got"

if ((failures)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "copy-source: all checks passed"
