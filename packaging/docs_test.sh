#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the manual page and the bash completion from the source tree: the
# page formats without a single warning, the completion script parses, and,
# with bash-completion's helpers loaded, completion offers the right words for
# a table of command lines.
# Usage: docs_test.sh PACKAGING_SOURCE_DIR
set -uo pipefail

src=$(cd "${1:?usage: docs_test.sh PACKAGING_SOURCE_DIR}" && pwd)
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

# The manual page: groff with every warning on, under both macro packages,
# and man's own check as lintian runs it, print nothing.
for macros in -man -mandoc; do
  out=$(groff -ww -z "$macros" "$src/velm-forms.1" 2>&1)
  [[ -z $out ]] || fail "groff -ww -z $macros warns:"$'\n'"$out"
done
out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$src/velm-forms.1" 2>&1 >/dev/null)
[[ -z $out ]] || fail "man --warnings warns:"$'\n'"$out"

# The page names every option of both commands with its default.
text=$(MANWIDTH=200 MANROFFOPT=-rHY=0 man -l "$src/velm-forms.1" 2>/dev/null)
for needle in '--bundle file' '--carrier dir' '--content-root dir' '--out file' \
  '--velm path' 'Default: forms.html' 'Default: velm' 'VELM_PASSPHRASE' \
  'error: velm write carrier --address forms/id --verb content.put --payload-file -: message'; do
  [[ $text == *"$needle"* ]] || fail "the manual page does not say: $needle"
done

# The completion script, on bash-completion's helpers as bash loads it.
completion=$src/velm-forms.bash-completion
bash -n "$completion" || fail "bash -n $completion"
helpers=/usr/share/bash-completion/bash_completion
[[ -f $helpers ]] || fail "$helpers is missing (scripts/install-deps.sh installs bash-completion)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/ledger" "$scratch/texts"
touch "$scratch/velm-commit.json" "$scratch/velm"

# Each case: the command line up to the cursor, how bash splits it into
# COMP_WORDS (with "=" a word break, as by default), and the words expected
# in COMPREPLY, sorted, separated by "|". whole_case does the same where "="
# is not a word break, so bash keeps "--option=value" as one word. Runs in a
# fresh bash so that nothing of this script leaks into it.
results=$(cd "$scratch" && bash --norc --noprofile -s "$helpers" "$completion" <<'CASES'
source "$1"
source "$2"
complete_line() {
  local expected=$1 line=$2
  shift 2
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _velm_forms
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
  [[ $got == "$expected" ]] || printf 'FAIL: %q: got %q, want %q\n' "$line" "$got" "$expected"
}
whole_case() {
  local COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
  complete_line "$@"
}
# command words
complete_line 'commit|render|template' 'velm-forms ' velm-forms ''
complete_line 'render' 'velm-forms re' velm-forms re
complete_line '' 'velm-forms template ' velm-forms template ''
complete_line '' 'velm-forms Commit --' velm-forms Commit --
# options of each command
complete_line '--bundle|--carrier|--content-root|--velm' 'velm-forms commit ' velm-forms commit ''
complete_line '--carrier|--content-root|--out|--velm' 'velm-forms render --' velm-forms render --
complete_line '--out' 'velm-forms render --o' velm-forms render --o
complete_line '--carrier|--content-root' 'velm-forms commit --c' velm-forms commit --c
complete_line '' 'velm-forms commit --o' velm-forms commit --o
# values: directories for the carrier and the content root, files otherwise
complete_line 'ledger|texts' 'velm-forms commit --carrier ' velm-forms commit --carrier ''
complete_line 'ledger|texts' 'velm-forms render --content-root ' velm-forms render --content-root ''
complete_line 'ledger|texts|velm|velm-commit.json' 'velm-forms commit --bundle ' velm-forms commit --bundle ''
complete_line 'velm-commit.json' 'velm-forms commit --bundle velm-' velm-forms commit --bundle velm-
complete_line 'velm-commit.json' 'velm-forms commit -bundle velm-' velm-forms commit -bundle velm-
complete_line 'velm|velm-commit.json' 'velm-forms render --velm v' velm-forms render --velm v
complete_line 'ledger|texts|velm|velm-commit.json' 'velm-forms render --out ' velm-forms render --out ''
complete_line '' 'velm-forms commit --out ' velm-forms commit --out ''
# --opt=value, split at "=" by bash or kept whole
complete_line 'ledger' 'velm-forms commit --carrier=l' velm-forms commit --carrier = l
complete_line 'ledger|texts' 'velm-forms commit --carrier=' velm-forms commit --carrier =
complete_line 'velm-commit.json' 'velm-forms commit -bundle=velm-c' velm-forms commit -bundle = velm-c
whole_case '--carrier=ledger' 'velm-forms commit --carrier=l' velm-forms commit --carrier=l
whole_case '-bundle=velm-commit.json' 'velm-forms commit -bundle=velm-c' velm-forms commit -bundle=velm-c
# the options end where the program stops reading them
complete_line '--bundle|--carrier|--content-root|--velm' 'velm-forms commit --carrier ledger --' \
  velm-forms commit --carrier ledger --
complete_line '--out' 'velm-forms render --carrier=ledger --o' velm-forms render --carrier = ledger --o
complete_line '--out' 'velm-forms render --carrier= --o' velm-forms render --carrier = --o
complete_line '' 'velm-forms commit stray --' velm-forms commit stray --
complete_line '' 'velm-forms commit -- --' velm-forms commit -- --
complete_line '--bundle|--carrier|--content-root|--velm' 'velm-forms commit --bundle --carrier ' velm-forms commit --bundle --carrier ''
complete_line '' 'velm-forms commit --bundle --carrier=l' velm-forms commit --bundle --carrier = l
CASES
)
if [[ -n $results ]]; then
  printf '%s\n' "$results" >&2
  failures=$((failures + $(grep -c '^FAIL' <<<"$results")))
fi

if ((failures)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "manual page and completion: all checks passed"
