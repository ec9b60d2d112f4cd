# SPDX-License-Identifier: Apache-2.0
# Everyday verbs. CMake (with the presets in CMakePresets.json) does the work.
#
#   make test    install what is missing, then every check: the formatting, the whole
#                suite (debug), the Debian package (deb-check), the suite again under
#                AddressSanitizer + UndefinedBehaviorSanitizer (the page's browser tests once
#                is enough), a warning-free clang 14 build, and each fuzz target for 20 s.
#                What CI runs.
#   make check   the quick loop: build (debug) and run the suite, browsers included; no
#                package build
#   make deb-check  build the Debian packages from a copy of this tree without their tests
#                (the suite is run apart) and check them with lintian: build/deb-check
#   make demo    install what is missing, build and run the whole cycle on the stand-in ledger
#   make asan    the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   make clang   build everything with clang 14
#   make format  apply the house style (clang-format-14) to every C++ file
#   make format-check  fail on any C++ file the house style would change
#   make build   build the debug tree only
#   make package build the Debian packages with dpkg-buildpackage, tests included, and check them
#                with lintian: build/package/velm-forms_*
#   make bench   benchmarks (release build): workloads, timings and the table, under build/bench/work
#   make clean   remove build/

.PHONY: deps build check test deb-check asan clang format format-check release demo package bench clean

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset debug
	cmake --build --preset debug

check: build
	ctest --preset debug

test: deps format-check check deb-check asan clang fuzz-smoke

# Every C++ source and header that git knows of.
CXX_SOURCES = $(shell git ls-files '*.cc' '*.h')

format:
	clang-format-14 -i $(CXX_SOURCES)

format-check: deps
	clang-format-14 --dry-run --Werror $(CXX_SOURCES)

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
