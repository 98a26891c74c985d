# Wraps CMake: `make test` installs what is missing, then runs every test under the sanitizers.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: all help deps deps-demo test build-test run-tests pictures bench fuzz release run clean

# Plain `make` builds nothing: on a fresh machine the tools are not there yet, and the two
# commands below install them first.
all: help

help:
	@echo 'make test      install the missing Debian packages, build with the sanitizers, run every test'
	@echo 'make run       install what the demo needs, build it optimised and start Halcyrendo'
	@echo ''
	@echo 'Other targets:'
	@echo '  make deps          install the missing Debian packages (tools/install-deps)'
	@echo '  make deps-demo     install only what the demo needs'
	@echo '  make build-test    build the sanitizer build in build/test (no package check)'
	@echo '  make run-tests     run the tests of build/test through ctest'
	@echo '  make release       build the optimised demo in build/release'
	@echo '  make pictures      render the reference scenes into docs/images/features.png'
	@echo '  make bench         build and run the benchmarks (build/bench)'
	@echo '  make fuzz          build and run the fuzzers for FUZZ_SECONDS each (build/fuzz)'
	@echo '  make clean         remove build/'
	@echo 'Variables: JOBS=<n> compile jobs (default: all cores), HEADLESS=1 for make run off screen'

# Installs the Debian packages the build needs; does nothing when they are all present.
deps:
	tools/install-deps

# Installs only what the demo program needs (no test, benchmark or fuzzing packages).
deps-demo:
	tools/install-deps demo

# The sanitizer build keeps line tables only (-g1): its reports name files and lines, and it
# compiles a quarter faster and links at half the size. TEST_DEBUG=-g (in a fresh build/test)
# gives full debug information.
TEST_DEBUG ?= -g1
# Its layers are shared libraries: each test, benchmark and replay program then holds only its own
# code, not a copy of the whole instrumented library (10 GB of programs otherwise).
# It also compiles the sources of each folder together (a third of the CPU of one compile per
# source); TEST_UNITY=OFF (in a fresh build/test) compiles each source alone. Every source and test
# file includes what it uses and names its helpers apart from the other files of its folder, so both
# builds hold; the one without groups costs far more CPU, so it is a check before a release, not CI's.
TEST_UNITY ?= ON
# It compiles and links the benchmarks too (without running them), so that CI fails on a benchmark
# that no longer builds; TEST_BENCH=OFF (in a fresh build/test) leaves them out. They compile
# together, as one program that only checks they build (one program each parsed the headers they
# share once per benchmark: 62 CPU-s against 296, measured back to back); `make bench` builds one
# program each.
TEST_BENCH ?= ON
build/test/build.ninja:
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer" -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG)" \
	  -DCMAKE_C_FLAGS_DEBUG="$(TEST_DEBUG)" -DVANTREL_UNITY=$(TEST_UNITY) -DVANTREL_BENCH=$(TEST_BENCH) \
	  -DVANTREL_BENCH_TOGETHER=ON \
	  -DBUILD_SHARED_LIBS=ON

build-test: build/test/build.ninja
	cmake --build build/test -j $(JOBS)

test: deps
	$(MAKE) build-test
	$(MAKE) run-tests

# Runs the tests of the build in build/test: one process per test program (or per shard), two at
# once. The wall time is that of the longest programs (test_lib_definitions) whatever the number, and more at
# once only add CPU time in page faults and memory traffic: on 8 cores the whole run took 336 CPU-s
# in 166 s with 2 at once, 385 in 128 s with 3, 421 in 124 s with 4. TEST_JOBS=<n> sets another.
TEST_JOBS ?= 2
run-tests:
	cd build/test && ctest --output-on-failure -j $(TEST_JOBS)

# Renders the reference scenes (tests/lib/reference) and lays their pictures out, labelled, in
# docs/images/features.png.
pictures: deps build/test/build.ninja
	cmake --build build/test -j $(JOBS) --target test_lib_reference contact_sheet
	rm -rf build/test/pictures && mkdir -p build/test/pictures
	cd build/test && VANTREL_PICTURES_DIR=$(CURDIR)/build/test/pictures ctest -R '^test_lib_reference$$' --output-on-failure
	build/test/tests/contact_sheet build/test/pictures docs/images/features.png

build/bench/build.ninja:
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON

# Runs every benchmark program to the end, then the goals judged on instruction counts (callgrind;
# without valgrind they are not judged, and the run fails saying so), then fails naming those that
# missed a goal. bench/README.md lists every goal and how it is judged.
bench: deps build/bench/build.ninja
	cmake --build build/bench -j $(JOBS)
	@missed=""; \
	for b in build/bench/bench/bench_*; do echo "== $$b"; $$b || missed="$$missed $${b##*/}"; done; \
	if command -v valgrind >/dev/null; then echo "== tools/bench-draw-instructions"; \
	  tools/bench-draw-instructions || missed="$$missed bench-draw-instructions"; \
	  echo "== tools/bench-duplication-instructions"; \
	  tools/bench-duplication-instructions || missed="$$missed bench-duplication-instructions"; \
	  echo "== tools/bench-inventory-instructions"; \
	  tools/bench-inventory-instructions || missed="$$missed bench-inventory-instructions"; \
	  echo "== tools/bench-xml-instructions"; \
	  tools/bench-xml-instructions || missed="$$missed bench-xml-instructions"; \
	  echo "== tools/bench-instructions"; \
	  tools/bench-instructions || missed="$$missed bench-instructions"; \
	else missed="$$missed (valgrind missing: the goals judged on instructions were not judged)"; fi; \
	if [ -n "$$missed" ]; then echo "missed their goals:$$missed"; exit 1; fi

FUZZ_SECONDS ?= 60
# An input that runs longer than this many seconds is reported as a hang.
FUZZ_TIMEOUT ?= 10

build/fuzz/build.ninja:
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF -DVANTREL_FUZZ=ON \
	  -DVANTREL_SANITIZE=ON -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-omit-frame-pointer"

# Each fuzzer runs FUZZ_SECONDS on a scratch corpus seeded from fuzz/corpus/<target>; a single input
# running past FUZZ_TIMEOUT seconds fails the run.
fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS)
	for f in build/fuzz/fuzz/fuzz_*; do n=$${f##*/fuzz_}; mkdir -p build/fuzz/corpus/$$n; \
	  echo "== $$n"; $$f -max_total_time=$(FUZZ_SECONDS) -timeout=$(FUZZ_TIMEOUT) -malloc_limit_mb=256 \
	  build/fuzz/corpus/$$n fuzz/corpus/$$n || exit 1; done

# The release build links the C++ runtime, zlib and SDL2_image with its codecs statically.
build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_STATIC_DEPS=ON

# The demo program, optimised, without tests or benchmarks. A tree whose configure step left the
# program out (its form needs classes not written yet) says which; a failed build shows the
# compiler's own messages.
release: deps-demo build/release/build.ninja
	@if ! ninja -C build/release -t targets all | grep -q '^Halcyrendo:'; then \
	  cmake -S . -B build/release 2>&1 | grep 'Halcyrendo is not built'; exit 1; fi
	@cmake --build build/release -j $(JOBS) --target Halcyrendo || { \
	  echo "Halcyrendo was not built: the build failed (its messages are above)"; exit 1; }

# Starts the demo from build/release: a window on a desktop; without a display (or with
# HEADLESS=1) 60 frames off screen, saved as build/release/halcyrendo.png (the program's own
# choice for an off-screen run that names no file).
HEADLESS ?=
run: release
	@cd build/release && $(if $(HEADLESS),VANTREL_HEADLESS=1 )./Halcyrendo

clean:
	rm -rf build
