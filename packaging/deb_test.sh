#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the Debian packages that dpkg-buildpackage built: the binary
# package's control fields and files, the packaged program, manual page,
# completion and README, what the source package leaves out, and lintian on
# all of it.
# Usage: deb_test.sh CHANGES PAGE_HTML COMPLETION README
set -uo pipefail

changes=${1:?usage: deb_test.sh CHANGES PAGE_HTML COMPLETION README}
page=${2:?}
completion=${3:?}
readme=${4:?}
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

[[ -f $changes ]] || { echo "FAIL: no $changes" >&2; exit 1; }
dir=$(dirname "$changes")
version=$(sed -n 's/^Version: //p' "$changes")
debs=("$dir"/velm-forms_"$version"_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  echo "FAIL: expected exactly one velm-forms_${version}_*.deb in $dir" >&2
  exit 1
fi
deb=${debs[0]}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The control fields. The version is the project's own: a native package has
# no Debian revision.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == velm-forms ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" && $version != *-* ]] || fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"

# The files, exactly: nothing of the stand-in ledger tool or the tests.
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
files=$(cd "$root" && find . ! -type d | sed 's#^\.##' | LC_ALL=C sort)
want='/usr/bin/velm-forms
/usr/share/bash-completion/completions/velm-forms
/usr/share/doc/velm-forms/README.md.gz
/usr/share/doc/velm-forms/changelog.gz
/usr/share/doc/velm-forms/copyright
/usr/share/lintian/overrides/velm-forms
/usr/share/man/man1/velm-forms.1.gz'
[[ $files == "$want" ]] || fail "the package holds:"$'\n'"$files"$'\n'"want:"$'\n'"$want"

# Depends names the package of every shared library the program needs.
depends=$(field Depends)
depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/[[:space:]]//g; s/(.*//; s/:.*//')
program=$root/usr/bin/velm-forms
while read -r soname; do
  path=$(ldd "$program" | awk -v lib="$soname" '$1 == lib { print $3 }')
  owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null)
  owner=${owner%%:*}
  if [[ -z $owner ]]; then
    fail "no package holds $soname (${path:-not found})"
  elif ! grep -qxF "$owner" <<<"$depended"; then
    fail "Depends does not name $owner for $soname: $depends"
  fi
done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

# The packaged program: stripped, prints the page, and wants a command word.
readelf -S "$program" | grep -q '\.symtab' && fail "the packaged program is not stripped"
if ! "$program" template >"$scratch/page.html"; then
  fail "the packaged velm-forms template failed"
elif ! cmp -s "$scratch/page.html" "$page"; then
  fail "the packaged velm-forms template does not print page.html"
fi
"$program" >/dev/null 2>&1
status=$?
((status == 2)) || fail "the packaged velm-forms without a command exits $status, want 2"

# The manual page formats without a warning; the completion and the README
# are the source's.
out=$(zcat "$root/usr/share/man/man1/velm-forms.1.gz" | groff -ww -z -man 2>&1)
[[ -z $out ]] || fail "the packaged manual page warns:"$'\n'"$out"
cmp -s "$root/usr/share/bash-completion/completions/velm-forms" "$completion" ||
  fail "the packaged completion is not $completion"
zcat "$root/usr/share/doc/velm-forms/README.md.gz" | cmp -s - "$readme" ||
  fail "the packaged README is not $readme"

# The source package, when one was built, holds no build output.
for tarball in "$dir"/velm-forms_"$version".tar.*; do
  [[ -f $tarball ]] || continue
  if tar -tf "$tarball" | grep -E '/(build|obj-[^/]*|node_modules|\.git)/'; then
    fail "$(basename "$tarball") holds build output or version control"
  fi
done

# lintian: no error and no warning that debian/ does not override with its
# reason; the remaining hints are shown.
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error,warning --info --display-info "$changes" >"$scratch/lintian.log" 2>&1; then
    fail "lintian reports errors or warnings"
  fi
  grep -v '^running with root privileges' "$scratch/lintian.log" >&2 || true
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

if ((failures)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "package $(basename "$deb"): all checks passed"
