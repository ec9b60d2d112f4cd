#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs, from Debian's packages, whatever the build, the tests, the
# benchmarks, the package checks and the demo need and this machine lacks,
# then the browser tests' npm packages. The build dependencies are read from
# debian/control; only what goes beyond them is listed here. Safe to run
# again: a machine that already has everything is left alone and no package
# index is fetched. Needs no standard input.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# Build-Depends of debian/control, one relation a line: versions, build
# profiles and architecture lists dropped, alternatives kept as "a|b".
build_depends() {
  awk '/^Build-Depends(-Arch|-Indep)?:/ { on = 1; sub(/^[^:]*:/, ""); print; next }
       on && /^[ \t]/ { print; next }
       { on = 0 }' "$root/debian/control" |
    grep -v '^[[:space:]]*#' | tr '\n' ' ' | tr ',' '\n' |
    sed -E 's/\([^)]*\)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/:[a-z]+//g; s/[[:space:]]//g' |
    grep -v '^$'
}

extras=(
  # the package build itself and its checks
  build-essential dpkg-dev lintian
  # clang builds, fuzzing and sanitizer runtimes, the house style
  clang-14 libclang-rt-14-dev clang-format-14
  # the completion tests load bash-completion's helpers
  bash-completion
  # browser tests
  chromium firefox-esr fonts-dejavu-core
  # the FUSE file system without hard links that the end-to-end tests mount
  fuse3 python3-fusepy
  # benchmarks (make bench): whole-process timings, peak memory, the plot, the peer
  libbenchmark-dev hyperfine gnuplot-nox time jq util-linux
  make
)

# Every package name that an installed package satisfies: its own, and the
# virtual ones it provides (debhelper provides debhelper-compat).
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}, ${Provides}\n' 2>/dev/null |
  awk '$1 == "ii" { $1 = ""; print }' | tr ',' '\n' | sed -E 's/\([^)]*\)//g; s/[[:space:]]//g' |
  sort -u || true)
is_installed() { grep -qxF "$1" <<<"$installed"; }

missing=()
while read -r relation; do
  satisfied=false
  for alternative in ${relation//|/ }; do
    is_installed "$alternative" && satisfied=true
  done
  $satisfied || missing+=("${relation%%|*}")
done < <(build_depends; printf '%s\n' "${extras[@]}")
# Node.js may come from another repository with npm bundled; only fall back
# to Debian's packages when the commands themselves are missing.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "install-deps: installing ${missing[*]}" >&2
  apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300)
  "${apt[@]}" update </dev/null
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}" </dev/null
fi

# The browser tests' npm packages, exactly as their lock file pins them;
# installed again only when the lock file is newer than what is installed.
browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
if [[ ! -d $browser_tests/node_modules || $browser_tests/package-lock.json -nt $browser_tests/node_modules ]]; then
  echo "install-deps: npm ci in tests/browser" >&2
  (cd "$browser_tests" && npm ci --no-audit --no-fund)
  touch "$browser_tests/node_modules"
fi
