# SPDX-License-Identifier: Apache-2.0
# Everyday verbs. CMake (with the presets in CMakePresets.json) does the work.
#
#   make test    install what is missing, then every check: the formatting, the whole
#                suite (debug), the Debian package (deb-check), the suite again under
#                AddressSanitizer + UndefinedBehaviorSanitizer (the page's browser tests once
#                is enough), a warning-free clang 14 build, a warning-free release build
#                (g++ at -O3, whose inlining finds warnings the debug build does not; the
#                demo runs it), and each fuzz target for 20 s. What CI runs.
#   make check   the quick loop: build (debug) and run the suite, browsers included; no
#                package build. Fails first, before building, when the page's
#                Content-Security-Policy hashes are stale (csp-check)
#   make deb-check  build the Debian packages from a copy of this tree without their tests
#                (the suite is run apart) and check them with lintian: build/deb-check
#   make demo    install what is missing, build and run the whole cycle on the stand-in ledger
#   make asan    the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   make clang   build everything with clang 14
#   make format  apply the house style (clang-format-14) to every C++ file, and refresh
#                the Content-Security-Policy hashes in page/page.html
#   make format-check  fail on anything make format would change
#   make csp-check  fail, naming the page and make format, when page/page.html's policy
#                hashes do not match its style sheet and script
#   make build   build the debug tree only
#   make package build the Debian packages with dpkg-buildpackage, tests included, and check them
#                with lintian: build/package/velm-forms_*
#   make bench   benchmarks (release build): workloads, timings and the table, under build/bench/work
#   make clean   remove build/

.PHONY: deps build check test deb-check asan clang format format-check csp-check release demo package
.PHONY: bench clean

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset debug
	cmake --build --preset debug

# The policy check comes before the build: a stale hash would otherwise
# surface only as a failing browser test at the end of the suite.
check: csp-check build
	ctest --preset debug

test: deps format-check check deb-check asan clang release fuzz-smoke

# Every C++ source and header that git knows of.
CXX_SOURCES = $(shell git ls-files '*.cc' '*.h')

# The page's policy allows its inline style sheet and script by hash, so every
# edit of either needs new hashes.
PAGE_HTML = page/page.html
UPDATE_CSP = node tests/browser/update-csp.mjs

format:
	clang-format-14 -i $(CXX_SOURCES)
	$(UPDATE_CSP) $(PAGE_HTML)

format-check: deps csp-check
	clang-format-14 --dry-run --Werror $(CXX_SOURCES)

csp-check: deps
	$(UPDATE_CSP) --check $(PAGE_HTML)

asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

clang: deps
	cmake --preset clang
	cmake --build --preset clang

release: deps
	cmake --preset release
	cmake --build --preset release

demo: release
	scripts/demo.sh build/release

package: deps
	scripts/package.sh build/package

deb-check: deps
	DEB_BUILD_OPTIONS=nocheck scripts/package.sh build/deb-check -Pnocheck

bench: deps
	cmake --preset bench
	cmake --build --preset bench
	bench/run.sh build/bench

clean:
	rm -rf build

# Fuzzing (clang 14 with libFuzzer, ASan and UBSan): every target for
# FUZZ_SECONDS seconds each, or about 20 s each for fuzz-smoke.
FUZZ_SECONDS ?= 300

.PHONY: fuzz fuzz-smoke

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

fuzz-smoke: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run.sh build/fuzz 20
