#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copies the source tree SRC into DEST (made if missing) as a package build
# should see it: without version control and without what builds leave in
# it, wherever they sit and whatever their names: every CMake build tree (a
# directory holding CMakeCache.txt), debhelper's obj-* trees and build/.
# Each LEAVE_OUT (a path, absolute or relative to SRC) is left out too, such
# as the directory the packages are written to when it lies inside SRC.
# Usage: scripts/copy-source.sh SRC DEST [LEAVE_OUT...]
set -euo pipefail

src=$(cd "${1:?usage: copy-source.sh SRC DEST [LEAVE_OUT...]}" && pwd -P)
dest=${2:?usage: copy-source.sh SRC DEST [LEAVE_OUT...]}
shift 2
mkdir -p "$dest"
dest=$(cd "$dest" && pwd -P)

# Paths relative to SRC, for tar's anchored, literal exclusions.
leave_out=(build)
relative() {
  local path
  path=$(realpath -m -- "$1")
  case $path/ in
    "$src"/*/) leave_out+=("${path#"$src"/}") ;;
  esac
}
relative "$dest"
for path in "$@"; do
  [[ $path == /* ]] || path=$src/$path
  relative "$path"
done
while IFS= read -r -d '' cache; do
  relative "$(dirname "$cache")"
done < <(find "$src" -name node_modules -prune -o -name .git -prune -o -name CMakeCache.txt -print0)

excludes=(--exclude-vcs --wildcards --anchored --exclude='./obj-*' --no-wildcards)
for path in "${leave_out[@]}"; do excludes+=(--exclude="./$path"); done
tar -C "$src" -c "${excludes[@]}" . | tar -C "$dest" -x
