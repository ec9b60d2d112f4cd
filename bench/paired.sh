#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Render with two builds of velm-forms, paired: the two alternate, and which
# goes first alternates from one round to the next, so that both see the same
# load; one warm-up round, then ROUNDS timed ones (the shell's
# $EPOCHREALTIME), on a carrier and content root that velm-bench-workload
# wrote, with the fake ledger tool that only cats its log. Prints the
# medians, their ratio, and whether the two pages are byte for byte the same.
# Usage: bench/paired.sh BEFORE_BIN AFTER_BIN CARRIER ROOT [ROUNDS]
set -euo pipefail

before=${1:?usage: paired.sh BEFORE_BIN AFTER_BIN CARRIER ROOT [ROUNDS]}
after=${2:?} carrier=${3:?} root=${4:?} rounds=${5:-20}
tool=$(cd "$(dirname "$0")" && pwd)/fake-ledger-cat.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

timed() {
  local t0=$EPOCHREALTIME
  "$1" render --carrier "$carrier" --content-root "$root" --out "$2" --velm "$tool" > /dev/null
  echo "$t0 $EPOCHREALTIME" | awk '{print $2 - $1}'
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for i in $(seq 0 "$rounds"); do
  if ((i % 2 == 0)); then
    b=$(timed "$before" "$work/before.html") a=$(timed "$after" "$work/after.html")
  else
    a=$(timed "$after" "$work/after.html") b=$(timed "$before" "$work/before.html")
  fi
  ((i == 0)) || echo "$b $a" >> "$work/times"
done
b=$(cut -d' ' -f1 "$work/times" | median) a=$(cut -d' ' -f2 "$work/times" | median)
same=different
cmp -s "$work/before.html" "$work/after.html" && same=identical
awk -v b="$b" -v a="$a" -v s="$same" \
  'BEGIN { printf "before %.1f ms  after %.1f ms  after/before %.3f  pages %s\n", b * 1000, a * 1000, a / b, s }'
