#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A fake ledger tool for the benchmarks only, never installed and never a
# stand-in for tests: asked for `log CARRIER --json`, it prints the prepared
# log CARRIER/events (which the workload generator writes exactly as the
# ledger tool prints it) with cat, so it writes the log as fast as the
# machine copies a file into a pipe. It answers nothing else.
[ "$#" -eq 3 ] && [ "$1" = log ] && [ "$3" = --json ] || {
  echo "fake-ledger-cat.sh: only 'log CARRIER --json'" >&2
  exit 2
}
exec cat -- "$2/events"
