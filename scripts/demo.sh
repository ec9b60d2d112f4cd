#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the whole cycle once, on the stand-in ledger tool, in a scratch
# directory: template -> a bundle like the page exports -> commit -> render
# over the page.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
forms="$build/cmd/velm-forms/velm-forms"
standin="$build/tools/velm-standin/velm-standin"
demo="$build/demo"

rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

# The stand-in ledger wants a passphrase. Use the caller's if set; otherwise
# make a random one for this scratch ledger, never shown or written down.
if [[ -z ${VELM_PASSPHRASE:-} ]]; then
  VELM_PASSPHRASE=$(head -c 24 /dev/urandom | base64)
fi
export VELM_PASSPHRASE

run() {
  printf '\n$ %s\n' "$*" | sed "s#$build/##g" >&2
  "$@"
}

# A bundle exactly as the page's "Export commit bundle" writes it
# (JSON.stringify with one space of indentation), Persian text with a
# zero-width non-joiner included.
cat > velm-commit.json <<'JSON'
{
 "velm_forms": 1,
 "forms": [
  {
   "id": "business-plan",
   "title": "Business plan",
   "type": "text/markdown",
   "text": "# Tea stall\n\nWhat: fresh tea by the station.\nFor whom: commuters, 6-9am.\nPays: 3 cups an hour covers the rent.\n\nمی‌خواهیم چای تازه بفروشیم."
  },
  {
   "id": "brainstorming",
   "title": "Brainstorming",
   "type": "text/plain",
   "text": "loyalty card?\nsell </script> stickers & mugs\nrainy days"
  }
 ]
}
JSON

run "$forms" template > forms.html
echo "(the page is in $demo/forms.html; the bundle below is what its export button writes)"
run "$forms" commit --carrier carrier --content-root texts --bundle velm-commit.json --velm "$standin"
# Rendered over the page that template printed: drafts typed into it stay in
# sight, also in browsers that keep drafts per page file.
run "$forms" render --carrier carrier --content-root texts --out forms.html --velm "$standin"

echo
echo "Stored texts:"
find texts -type f | sort | sed 's/^/  /'
echo
echo "Open the page in a browser; render wrote the committed state into it:"
echo "  file://$demo/forms.html"
echo "Render over the page you type into, as here: some browsers (Firefox) keep"
echo "drafts per page file, so a page under another name or in another folder"
echo "does not show them."
