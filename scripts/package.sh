#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian source and binary packages with dpkg-buildpackage from a
# copy of this tree, so that the build writes nothing into the tree or beside
# it, and checks them with packaging/deb_test.sh (lintian included).
# Usage: scripts/package.sh OUTDIR [dpkg-buildpackage option...]
# The packages land in OUTDIR. DEB_BUILD_OPTIONS passes through: with
# DEB_BUILD_OPTIONS=nocheck and -Pnocheck the package is built without its
# tests.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: package.sh OUTDIR [dpkg-buildpackage option...]}
shift
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
tree=$out/velm-forms-$version
rm -rf "$tree" "$out"/velm-forms_"$version"* "$out"/velm-forms-dbgsym_"$version"*

# The copy leaves out version control, what builds leave behind wherever it
# sits, and OUTDIR when it lies in the tree; the browser tests' npm packages
# come along only when the tests run.
leave_out=("$out")
[[ " ${DEB_BUILD_OPTIONS-} " == *" nocheck "* ]] && leave_out+=(tests/browser/node_modules)
mkdir "$tree"
bash "$src/scripts/copy-source.sh" "$src" "$tree" "${leave_out[@]}"

echo "package: dpkg-buildpackage in $tree" >&2
(cd "$tree" && dpkg-buildpackage -us -uc -Jauto "$@")
rm -rf "$tree"

bash "$src/packaging/deb_test.sh" "$out/velm-forms_${version}_$arch.changes" \
  "$src/page/page.html" "$src/packaging/velm-forms.bash-completion" "$src/README.md"
echo "package: in $out:" && (cd "$out" && ls -1 velm-forms_"$version"* velm-forms-dbgsym_"$version"*)
