#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Whole-process and micro benchmarks (`make bench`). Writes the workloads, the
# raw hyperfine and Google Benchmark results, results.md (the table) and
# render-scaling.png (the plot) under BUILD_DIR/work, and prints the table.
#
# Usage: bench/run.sh BUILD_DIR
#   SIZES      log sizes in events            (default "10000 100000 1000000 10000000")
#   RUNS       timed runs of render and floors (default 10; 3 at 10M events)
#   CAT_RUNS   paired runs of render and the cat floor (default 5)
#   PEER_RUNS  timed runs of the jq peer      (default 5; 3 at 1M)
#   PEER_MAX   largest log (events) the jq peer runs on (default 1000000: its
#              time grows faster than the log, and at 10M events it had not
#              finished after an hour)
#
# Timings are medians after warm-up runs; ratios come from commands measured
# side by side in one hyperfine run. Peak memory is /usr/bin/time's maximum
# resident set size, the median of three runs.
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
forms=$build/cmd/velm-forms/velm-forms
standin=$build/tools/velm-standin/velm-standin
fake_tool=$src/bench/fake-ledger-cat.sh
generate=$build/bench/velm-bench-workload
micro=$build/bench/velm-micro-bench
peer=$src/bench/jq-render.sh
loop=$src/bench/write-loop.sh
work=$build/work
raw=$work/raw

SIZES=${SIZES:-"10000 100000 1000000 10000000"}
RUNS=${RUNS:-10}
PEER_RUNS=${PEER_RUNS:-5}
PEER_MAX=${PEER_MAX:-1000000}
CAT_RUNS=${CAT_RUNS:-5}

for tool in hyperfine jq gnuplot openssl /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "run.sh: $tool is missing (make deps installs it)" >&2; exit 1; }
done

# A scratch ledger's passphrase, made for this run and never shown.
VELM_PASSPHRASE=$(head -c 24 /dev/urandom | base64)
export VELM_PASSPHRASE

rm -rf "$work"
mkdir -p "$raw"
"$forms" template > "$work/page.html"

say() { printf '\n== %s\n' "$*" >&2; }

# Median of the numbers on standard input.
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Median time (seconds) of the command named $2 in hyperfine's JSON $1.
hf() { jq -r --arg n "$2" '.results[] | select(.command == $n) | .median' "$1"; }

# Peak resident set size in bytes of a command: the median of three runs.
peak_rss() {
  for _ in 1 2 3; do
    /usr/bin/time -f %M -o "$work/rss" "$@" > /dev/null 2>&1
    echo $(($(cat "$work/rss") * 1024))
  done | median
}

# ---------------------------------------------------------------- workloads
for n in $SIZES; do
  say "workload: $n events"
  "$generate" log "$work/carrier-$n" "$work/root-$n" "$n" 100 4096 > "$work/workload-$n"
  cat "$work/workload-$n" >&2
done
"$generate" bundle "$work/bundle" 100
# The workloads (3 GB at 10M events) reach the disk before anything is timed,
# so that the kernel's writeback does not share the two cores with the timed
# runs.
sync

# ------------------------------------------------------------------- render
# Two floors with the stand-in: the ledger tool's log written straight to
# /dev/null, and the same log piped into cat, which every reader of the
# tool's output pays for. A third, below, with a ledger tool as fast as cat.
: > "$work/render.dat"
for n in $SIZES; do
  carrier=$work/carrier-$n root=$work/root-$n
  render=("$forms" render --carrier "$carrier" --content-root "$root" --out "$work/render-$n.html" --velm "$standin")
  render_cmd="${render[*]}"
  floor_cmd="$standin log $carrier --json"
  pipe_cmd="bash -c '$standin log $carrier --json | cat > /dev/null'"
  peer_cmd="bash $peer $standin $carrier $root $work/page.html $work/peer-$n.html"

  runs=$RUNS peer_runs=$PEER_RUNS
  ((n < 1000000)) || peer_runs=3
  ((n < 10000000)) || runs=3

  # render's page, which the peer's must equal byte for byte (checked after
  # the peer's runs), or the comparison means nothing.
  "${render[@]}" > /dev/null
  say "render against the floors: $n events"
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$raw/render-floor-$n.json" \
    -n velm-forms "$render_cmd" -n floor "$floor_cmd" -n pipe-floor "$pipe_cmd" >&2

  vf_beside_peer=- peer_time=-
  if ((n <= PEER_MAX)); then
    say "render against the jq peer: $n events"
    hyperfine -N --warmup 0 --runs "$peer_runs" --export-json "$raw/render-peer-$n.json" \
      -n velm-forms "$render_cmd" -n jq-peer "$peer_cmd" >&2
    cmp -s "$work/render-$n.html" "$work/peer-$n.html" ||
      { echo "run.sh: the jq peer's page differs from render's at $n events" >&2; exit 1; }
    vf_beside_peer=$(hf "$raw/render-peer-$n.json" velm-forms) peer_time=$(hf "$raw/render-peer-$n.json" jq-peer)
  fi

  # The cat floor: a ledger tool that only copies its prepared log (the fake
  # tool prints the carrier's events file with cat), read by cat. render
  # reads the same tool's output. Paired: render and the floor alternate, so
  # that both see the same load, and which of the two goes first alternates
  # too (what ran just before a run changes its time by several per cent on
  # this machine); medians of CAT_RUNS runs each, after one warm-up run of
  # each. Each line of the raw file is render's time and the floor's.
  say "render against the cat floor: $n events"
  fast_render=("$forms" render --carrier "$carrier" --content-root "$root" --out "$work/render-$n.html" --velm "$fake_tool")
  timed_render() {
    local t0=$EPOCHREALTIME
    "${fast_render[@]}" > /dev/null
    echo "$t0 $EPOCHREALTIME" | awk '{print $2 - $1}'
  }
  timed_floor() {
    local t0=$EPOCHREALTIME
    bash -c "'$fake_tool' log '$carrier' --json | cat > /dev/null"
    echo "$t0 $EPOCHREALTIME" | awk '{print $2 - $1}'
  }
  : > "$raw/cat-floor-$n.txt"
  for i in $(seq 0 "$CAT_RUNS"); do
    if ((i % 2 == 0)); then
      r=$(timed_render) f=$(timed_floor)
    else
      f=$(timed_floor) r=$(timed_render)
    fi
    ((i == 0)) || echo "$r $f" >> "$raw/cat-floor-$n.txt"
  done
  awk '{printf "render %.3f s   cat floor %.3f s\n", $1, $2}' "$raw/cat-floor-$n.txt" >&2
  fast_vf=$(awk '{print $1}' "$raw/cat-floor-$n.txt" | median)
  cat_floor=$(awk '{print $2}' "$raw/cat-floor-$n.txt" | median)

  rss=$(peak_rss "${render[@]}")
  log_bytes=$(awk '$1 == "log_bytes" {print $2}' "$work/workload-$n")
  largest=$(awk '$1 == "largest_text_bytes" {print $2}' "$work/workload-$n")
  printf '%s %s %s %s %s %s %s %s %s %s %s\n' "$n" \
    "$(hf "$raw/render-floor-$n.json" velm-forms)" "$(hf "$raw/render-floor-$n.json" floor)" \
    "$(hf "$raw/render-floor-$n.json" pipe-floor)" \
    "$vf_beside_peer" "$peer_time" \
    "$rss" "$log_bytes" "$largest" "$fast_vf" "$cat_floor" >> "$work/render.dat"
done

# ------------------------------------------------------------------- commit
say "commit of a 100-form bundle against a loop of 100 writes"
commit_cmd="$forms commit --carrier $work/commit-carrier --content-root $work/commit-root --bundle $work/bundle/velm-commit.json --velm $standin"
loop_cmd="bash $loop $standin $work/loop-carrier $work/bundle"
hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$raw/commit.json" \
  --prepare "rm -rf $work/commit-carrier" --prepare "rm -rf $work/loop-carrier" \
  -n velm-forms "$commit_cmd" -n write-loop "$loop_cmd" >&2

# ----------------------------------------------------------------- template
say "template against cat"
hyperfine -N --warmup 5 --runs 100 --export-json "$raw/template.json" \
  -n velm-forms "$forms template" -n cat "cat $work/page.html" >&2

# ------------------------------------------------------------------- micro
say "micro-benchmarks"
"$micro" --benchmark_min_time=0.5 --benchmark_out="$raw/micro.json" --benchmark_out_format=json >&2
openssl speed -evp sha256 -bytes 16384 -seconds 3 2> /dev/null > "$raw/openssl.txt"
cat "$raw/openssl.txt" >&2
openssl_bps=$(awk '$1 == "sha256" {sub(/k$/, "", $2); print $2 * 1000}' "$raw/openssl.txt")
hash_bps=$(jq -r '.benchmarks[] | select(.name == "BmHash/16384") | .bytes_per_second' "$raw/micro.json")

# ------------------------------------------------------------------ report
mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
ms() { awk -v s="$1" 'BEGIN {printf (s < 1 ? "%.1f ms" : "%.0f ms"), s * 1000}'; }
verdict() { awk -v ok="$1" 'BEGIN {print (ok ? "met" : "MISSED")}'; }

{
  echo "| render, events | log | velm-forms | floor | × floor | pipe floor | × pipe floor | jq peer | peer ÷ velm-forms | peak RSS | RSS limit |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  while read -r n vf fl pf vp pe rss lb big _; do
    # Memory may not grow with the log: 24 MiB plus twice the largest text.
    limit=$(awk -v t="$big" 'BEGIN {printf "%.0f", 24 * 1048576 + 2 * t}')
    pipe_ratio=$(awk -v a="$vf" -v b="$pf" 'BEGIN {print a / b}')
    pipe_verdict=""
    ((n < 1000000)) || pipe_verdict=" ($(verdict "$(awk -v r="$pipe_ratio" 'BEGIN {print (r <= 1.3)}')"))"
    peer_cell="not run" peer_ratio="-"
    if [ "$pe" != - ]; then
      peer_cell=$(ms "$pe")
      peer_ratio=$(awk -v a="$pe" -v b="$vp" 'BEGIN {printf "%.0f", a / b}')
      ((n != 1000000)) || peer_ratio+=" ($(verdict "$(awk -v a="$pe" -v b="$vp" 'BEGIN {print (a >= 100 * b)}')"))"
    fi
    printf '| %s | %s | %s | %s | %.2f | %s | %.2f%s | %s | %s | %s | %s (%s) |\n' "$n" "$(mib "$lb")" \
      "$(ms "$vf")" "$(ms "$fl")" "$(awk -v a="$vf" -v b="$fl" 'BEGIN {print a / b}')" \
      "$(ms "$pf")" "$pipe_ratio" "$pipe_verdict" "$peer_cell" "$peer_ratio" \
      "$(mib "$rss")" "$(mib "$limit")" "$(verdict "$((rss <= limit))")"
  done < "$work/render.dat"

  # The fast ledger tool: render reading the fake tool's copy of the log,
  # against that tool piped into cat.
  echo
  echo "| render, fake cat tool, events | log | velm-forms | cat floor | × cat floor |"
  echo "|---:|---:|---:|---:|---:|"
  while read -r n _ _ _ _ _ _ lb _ fv cf; do
    ratio=$(awk -v a="$fv" -v b="$cf" 'BEGIN {print a / b}')
    cat_verdict=""
    ((n < 1000000)) || cat_verdict=" ($(verdict "$(awk -v r="$ratio" 'BEGIN {print (r <= 1.3)}')"))"
    printf '| %s | %s | %s | %s | %.2f%s |\n' "$n" "$(mib "$lb")" "$(ms "$fv")" "$(ms "$cf")" "$ratio" "$cat_verdict"
  done < "$work/render.dat"

  # Linear means a constant cost per event once the fixed costs (two process
  # starts, the passphrase check) are paid: compare the cost of each added
  # event between consecutive sizes.
  echo
  echo "| scaling, events | time added per event added | × previous step |"
  echo "|---|---:|---:|"
  awk 'NR > 1 {
    step = ($2 - t) / ($1 - n) * 1e9
    printf "| %d to %d | %.0f ns | %s |\n", n, $1, step, (prev ? sprintf("%.2f", step / prev) : "")
    prev = step
  } {n = $1; t = $2}' "$work/render.dat"

  c=$(hf "$raw/commit.json" velm-forms) l=$(hf "$raw/commit.json" write-loop)
  t=$(hf "$raw/template.json" velm-forms) k=$(hf "$raw/template.json" cat)
  echo
  echo "| whole process | velm-forms | baseline | ratio | target |"
  echo "|---|---:|---:|---:|---|"
  printf '| commit, 100 forms | %s | %s (write loop) | %.3f | ≤ 1.10: %s |\n' "$(ms "$c")" "$(ms "$l")" \
    "$(awk -v a="$c" -v b="$l" 'BEGIN {print a / b}')" "$(verdict "$(awk -v a="$c" -v b="$l" 'BEGIN {print (a <= 1.1 * b)}')")"
  printf '| template | %s | %s (cat) | %.2f | none (start-up only) |\n' "$(ms "$t")" "$(ms "$k")" \
    "$(awk -v a="$t" -v b="$k" 'BEGIN {print a / b}')"

  echo
  echo "| SHA-256, 16 KiB blocks | MB/s |"
  echo "|---|---:|"
  printf '| frame::Hash (BmHash/16384) | %.0f |\n' "$(awk -v b="$hash_bps" 'BEGIN {print b / 1e6}')"
  printf '| openssl speed -evp sha256 | %.0f |\n' "$(awk -v b="$openssl_bps" 'BEGIN {print b / 1e6}')"
  printf '| ratio | %.3f (within 10 %%: %s) |\n' "$(awk -v a="$hash_bps" -v b="$openssl_bps" 'BEGIN {print a / b}')" \
    "$(verdict "$(awk -v a="$hash_bps" -v b="$openssl_bps" 'BEGIN {print (a >= 0.9 * b)}')")"

  echo
  echo "| micro-benchmark | CPU time | throughput |"
  echo "|---|---:|---:|"
  jq -r '.benchmarks[] | "| \(.name) | \(.cpu_time | . * 100 | round / 100) \(.time_unit) | " +
    (if .bytes_per_second then "\(.bytes_per_second / 1e6 | round) MB/s" else "" end) +
    (if .items_per_second then ", \(.items_per_second / 1e6 * 100 | round / 100) M lines/s" else "" end) + " |"' \
    "$raw/micro.json"
} > "$work/results.md"

# Time against log size for render, its floors and the peer, both axes
# logarithmic.
awk '{print $1, $2, $3, $4, ($6 == "-" ? "NaN" : $6), $10, $11}' "$work/render.dat" > "$work/render-scaling.dat"
gnuplot <<EOF
set terminal pngcairo size 800,640 font "DejaVu Sans,11"
set output "$work/render-scaling.png"
set title "render: time against log size (median wall time)"
set xlabel "events in the log"
set ylabel "seconds"
set logscale xy
set format x "10^{%L}"
set key below
set grid
plot "$work/render-scaling.dat" using 1:5 with linespoints lw 2 pt 7 title "jq + coreutils peer", \
     "" using 1:2 with linespoints lw 2 pt 5 title "velm-forms render", \
     "" using 1:4 with linespoints lw 2 pt 11 title "pipe floor: velm-standin log | cat > /dev/null", \
     "" using 1:3 with linespoints lw 2 pt 9 title "floor: velm-standin log > /dev/null", \
     "" using 1:6 with linespoints lw 2 pt 13 title "velm-forms render, fake cat ledger tool", \
     "" using 1:7 with linespoints lw 2 pt 15 title "cat floor: fake cat ledger tool | cat > /dev/null"
EOF

# The forms page in Chromium and Firefox ESR (bench/page-bench.mjs, on tests/browser's node_modules).
say "the page: load and typing with big texts"
node "$src/bench/page-bench.mjs" "$work/page.html" "$work" > /dev/null && { echo; cat "$work/page-results.md"; } >> "$work/results.md"

say "results ($work/results.md, plot $work/render-scaling.png)"
cat "$work/results.md"
