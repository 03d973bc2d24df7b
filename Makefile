# Two commands matter: `make run` and `make test`. Everything else is for developers.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
RELEASE_DIR ?= build/release
BENCH_DIR ?= build/bench
TSAN_DIR ?= build/tsan
FUZZ_DIR ?= build/fuzz
CMAKE_GEN := -G Ninja

# The compiler cache keys on paths relative to the checkout, so a fresh clone elsewhere reuses it.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps test run release bench tsan fuzz format clean

deps:
	@scripts/install-deps

# Line tables (-g1) are all a sanitizer report needs; full debug info costs a third of the build.
# -Og compiles in about 60% of the time -O1 takes and keeps the tests' run time close to it.
$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1"

# ctest lists a skipped test without its reason; the reasons are printed after the summary.
test: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	@status=0; ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS) --timeout 300 || status=$$?; \
	  awk '/^\[ RUN +\] /{name=$$NF} /: Skipped$$/{getline reason; print "Skipped " name ": " reason}' \
	    $(TEST_DIR)/Testing/Temporary/LastTest.log 2>/dev/null | sort -u; \
	  exit $$status

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF

release: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	@scripts/run-local $(RELEASE_DIR)

# A build folder of its own, so that the release build of `make run` stays as it is.
bench: deps
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF \
	  -DVELMORA_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bin/bench_*; do echo "== $$b"; "$$b"; done

tsan: deps
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1"
	cmake --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) --timeout 600

# libstdc++ 12's std::expected asks for a newer concepts level than clang 16 announces, though
# clang 16 compiles it; the definition below lets it through.
fuzz: deps
	@command -v clang++-16 >/dev/null || scripts/install-deps clang-16 libclang-rt-16-dev
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -D__cpp_concepts=202002L -Wno-macro-redefined"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
