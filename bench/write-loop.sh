#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The baseline for commit: the stand-in's write run once per form, with the
# payloads and addresses that commit records for the same bundle (as
# velm-bench-workload bundle writes them).
# Usage: write-loop.sh VELM CARRIER BUNDLE_DIR
set -euo pipefail
velm=$1 carrier=$2 dir=$3
i=0
while IFS= read -r address; do
  "$velm" write "$carrier" --address "$address" --verb content.put --payload-file - \
    < "$dir/payloads/$i.bin" > /dev/null
  i=$((i + 1))
done < "$dir/addresses"
