#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the demo
# need and this machine lacks. Safe to run again: a machine that already has
# everything is left alone and no package index is fetched.
set -euo pipefail

packages=(
  # build (bash-completion: the completion runs on its helpers)
  cmake ninja-build g++ clang-14 pkg-config make bash-completion
  # libraries
  libssl-dev libsimdjson-dev libutf8proc-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing and sanitizer runtimes for clang
  libclang-rt-14-dev
  # browser tests
  chromium fonts-dejavu-core
  # packaging: the .deb (dpkg-shlibdeps, dpkg-buildflags), its checks, the manual page
  dpkg-dev lintian file man-db groff-base
  # benchmarks (make bench): whole-process timings, peak memory, the plot, the peer
  hyperfine gnuplot-nox time jq
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
# Node.js may come from another repository with npm bundled; only fall back
# to Debian's packages when the commands themselves are missing.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# The browser tests' npm packages, exactly as their lock file pins them;
# installed again only when the lock file is newer than what is installed.
browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
if [[ ! -d $browser_tests/node_modules || $browser_tests/package-lock.json -nt $browser_tests/node_modules ]]; then
  echo "install-deps: npm ci in tests/browser" >&2
  (cd "$browser_tests" && npm ci --no-audit --no-fund)
  touch "$browser_tests/node_modules"
fi
