#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every fuzz target for a while, one after another.
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# Each target first replays its saved regressions (fuzz/regressions/<target>)
# and then fuzzes for SECONDS, starting from its seed corpus
# (fuzz/corpus/<target>, read only) and a working corpus kept in
# BUILD_DIR/fuzz-corpus/<target> between runs. A failing input is saved as
# BUILD_DIR/fuzz-artifacts/<target>-crash-<sha1>. Prints the executions each
# target reached; exits non-zero if any target failed.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]}"
seconds="${2:?usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]}"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(frame_decode content_decode parse_id bundle log_replay options quote state)
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  work="$build/fuzz-corpus/$t"
  log="$build/fuzz-logs/$t.log"
  mkdir -p "$work" "$build/fuzz-artifacts" "$build/fuzz-logs"
  if [ -d "$here/regressions/$t" ] && [ -n "$(ls -A "$here/regressions/$t")" ]; then
    if ! "$bin" "$here/regressions/$t"/* >"$log.regressions" 2>&1; then
      echo "$t: a saved regression fails again (see $log.regressions)"
      failed=1
      continue
    fi
  fi
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$t-" "$work" "$here/corpus/$t" >"$log" 2>&1
  status=$?
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')"
  if [ $status -ne 0 ]; then
    echo "$t: FAILED after ${runs:-?} executions (status $status, see $log)"
    failed=1
  else
    echo "$t: ${runs:-?} executions in ${seconds} s, no failure"
  fi
done
exit $failed
