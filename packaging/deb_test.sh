#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree with cpack,
# checks what it holds and what it declares, runs the packaged program, and
# runs lintian on it.
# Usage: deb_test.sh BUILD_DIR CPACK PAGE_HTML
set -uo pipefail

build=${1:?usage: deb_test.sh BUILD_DIR CPACK PAGE_HTML}
cpack=${2:?}
page=${3:?}
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d "$build/deb-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$scratch"/out/velm-forms_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  ls -l "$scratch/out" >&2
  echo "FAIL: expected exactly one velm-forms_*.deb" >&2
  exit 1
fi
deb=${debs[0]}

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == velm-forms ]] || fail "Package: $(field Package)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"
# libssl is named by hand (libcrypto is opened on first use, not linked);
# fmt is compiled in from its headers, so it is no dependency.
depends=$(field Depends)
for lib in libc6 libssl libsimdjson libutf8proc libstdc++; do
  [[ $depends == *"$lib"* ]] || fail "Depends does not name $lib: $depends"
done

# The files: the program, its manual page, its completion and the package's
# documents, and nothing of the stand-in ledger tool.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#')
for want in /usr/bin/velm-forms /usr/share/man/man1/velm-forms.1.gz \
  /usr/share/bash-completion/completions/velm-forms \
  /usr/share/doc/velm-forms/copyright /usr/share/doc/velm-forms/changelog.Debian.gz; do
  grep -qxF "$want" <<<"$listing" || fail "the package lacks $want"
done
if grep -E '(^|/)(velm-standin|velm)$' <<<"$listing"; then
  fail "the package holds the stand-in ledger tool or a file named velm"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
if ! "$root/usr/bin/velm-forms" template >"$scratch/page.html"; then
  fail "the packaged velm-forms template failed"
elif ! cmp -s "$scratch/page.html" "$page"; then
  fail "the packaged velm-forms template does not print page.html"
fi
"$root/usr/bin/velm-forms" >/dev/null 2>&1
status=$?
((status == 2)) || fail "the packaged velm-forms without a command exits $status, want 2"
if file "$root/usr/bin/velm-forms" | grep -q 'not stripped'; then
  fail "the packaged program is not stripped"
fi

# The compressed files carry no name and no time stamp (gzip -9n), and the
# packaged manual page formats without a warning.
for gz in "$root/usr/share/man/man1/velm-forms.1.gz" "$root/usr/share/doc/velm-forms/changelog.Debian.gz"; do
  header=$(od -An -tx1 -N8 "$gz" | tr -d ' \n')
  [[ $header == 1f8b0800000000* ]] || fail "$gz has a name or a time stamp: $header"
done
out=$(zcat "$root/usr/share/man/man1/velm-forms.1.gz" | groff -ww -z -man 2>&1)
[[ -z $out ]] || fail "the packaged manual page warns:"$'\n'"$out"

if command -v lintian >/dev/null; then
  # Errors fail the test; warnings are shown, not counted.
  if ! lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1; then
    fail "lintian reports errors"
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
