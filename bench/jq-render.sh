#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The render command as a competent user would script it with jq and
# coreutils, the peer in the benchmarks: one jq pass over the log replays the
# form events; each live form's payload is decoded with base64 -d and od, its
# stored text checked with sha256sum and its size; one more jq builds the
# committed-state document (with the page's escapes for < > & U+2028 U+2029),
# and head and tail splice it into the page.
#
# Usage: jq-render.sh VELM CARRIER CONTENT_ROOT PAGE OUT
#   VELM   the ledger tool (run as "VELM log CARRIER --json")
#   PAGE   the forms page, as `velm-forms template` prints it
#
# For the stand-in's log it writes the same bytes as velm-forms render. Its
# simplifications: member names are matched as the stand-in writes them (in
# lower case), and a put whose payload does not decode drops the form instead
# of leaving its earlier put in effect.
set -euo pipefail

velm=$1 carrier=$2 root=$3 page=$4 out=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Replay: form id (as JSON, so any character survives), event id, payload.
"$velm" log "$carrier" --json | jq -nr '
  reduce (inputs | objects) as $r ({};
    ($r.address // "") as $a | ($r.verb // "") as $v |
    if ($a | type) != "string" or ($a | startswith("forms/") | not) then .
    elif $v == "content.put" then .[$a[6:]] = [$r.id, $r.payload]
    elif $v == "content.delete" then del(.[$a[6:]])
    else . end)
  | to_entries[] | [(.key | tojson), .value[0], .value[1]] | @tsv' > "$tmp/live"

# Sets ext to the blob file's extension for the media type $1.
extension() {
  case $1 in
    text/plain) ext=.txt ;;
    text/markdown) ext=.md ;;
    application/json) ext=.json ;;
    */?*)
      local sub=${1#*/}
      [[ $sub == *+* ]] && sub=${sub#*+}
      if [[ $sub == */* ]]; then ext=.bin; else ext=".$sub"; fi ;;
    *) ext=.bin ;;
  esac
}

# Each live form: decode the payload's three fields, find and verify the text.
n=0
args=()
: > "$tmp/rows"
while IFS=$'\t' read -r id event payload; do
  hex=$(base64 -d <<< "$payload" 2>/dev/null | od -An -v -tx1 -w256) || continue
  hex=${hex// /}
  [[ ${hex:0:12} == 000100000020 && ${hex:76:12} == 000200000008 && ${hex:104:4} == 0003 ]] || continue
  hash=${hex:12:64}
  size=$((16#${hex:88:16}))
  type_hex=${hex:116}
  ((${#type_hex} == 2 * 16#${hex:108:8})) || continue
  type=
  for ((k = 0; k < ${#type_hex}; k += 2)); do
    printf -v c "\\x${type_hex:k:2}"
    type+=$c
  done
  extension "$type"
  path="$root/${hash:0:2}/${hash:2}$ext"
  if [[ ! -f $path ]]; then
    echo "warning: content for $id is not in the content root" >&2
    continue
  fi
  sum=$(sha256sum < "$path")
  if [[ ${sum%% *} != "$hash" || $(stat -c %s "$path") != "$size" ]]; then
    echo "warning: content for $id does not match its descriptor" >&2
    continue
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$id" "${event:0:8}" "${hash:0:8}" "$size" "$type" >> "$tmp/rows"
  args+=(--rawfile "t$n" "$path")
  n=$((n + 1))
done < "$tmp/live"

# The committed-state document, compact, members in byte order.
# tojson keeps the order of insertion, so the forms go in sorted.
jq -nj --rawfile rows "$tmp/rows" "${args[@]}" '
  [$rows | split("\n")[] | select(length > 0) | split("\t")] as $r
  | [range(0; $r | length) | {id: ($r[.][0] | fromjson), i: .}] | sort_by(.id)
  | reduce .[] as $f ({};
      $r[$f.i] as $row
      | .[$f.id] = {event: $row[1], hash: $row[2], size: ($row[3] | tonumber),
                    text: $ARGS.named["t\($f.i)"], type: $row[4]})
  | tojson
  | gsub("<"; "\\u003c") | gsub(">"; "\\u003e") | gsub("&"; "\\u0026")
  | gsub("\u2028"; "\\u2028") | gsub("\u2029"; "\\u2029")' > "$tmp/state"

# Splice: the page up to the block's opening tag, the document, the rest
# from the first </script> after it.
open='<script id="committed-state" type="application/json">'
start=$(grep -b -o -F "$open" "$page" | head -n 1 | cut -d: -f1)
head_bytes=$((start + ${#open}))
close=$(tail -c +$((head_bytes + 1)) "$page" | grep -b -o -F '</script>' | head -n 1 | cut -d: -f1)
{
  head -c "$head_bytes" "$page"
  cat "$tmp/state"
  tail -c +$((head_bytes + close + 1)) "$page"
} > "$out"
echo "rendered $n form(s) to $out"
