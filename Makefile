# Everyday verbs. CMake (with the presets in CMakePresets.json) does the work.
#
#   make test    install what is missing, build (debug) and run every test
#   make demo    install what is missing, build and run the whole cycle on the stand-in ledger
#   make asan    every test again under AddressSanitizer + UndefinedBehaviorSanitizer
#   make clang   build everything with clang 14
#   make build   build the debug tree only
#   make package build the .deb (hardened Release build, stripped) and check it with lintian
#   make bench   benchmarks (release build): workloads, timings and the table, under build/bench/work
#   make clean   remove build/

.PHONY: deps build test asan clang release demo package bench clean

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset debug
	cmake --build --preset debug

test: build
	ctest --preset debug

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

# Debian's own build flags (hardening included), as a Debian package build
# would use; warnings are not errors here, so a newer compiler cannot stop a
# package build.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

package: deps
	cmake --preset release -B build/package -DVELM_BROWSER_TESTS=OFF -DVELM_WERROR=OFF \
	  "-DCMAKE_CXX_FLAGS=$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build build/package --target velm-forms velm_packaging_docs
	rm -rf build/package/deb
	cpack -G DEB --config build/package/CPackConfig.cmake -B build/package/deb
	lintian --fail-on error build/package/deb/velm-forms_*.deb
	@echo "package: $$(ls build/package/deb/velm-forms_*.deb)"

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
