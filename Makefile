# Every target installs what it needs first, so each works on a fresh Debian 12 machine.
JOBS ?= 16
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
APP_DATA_DIR ?=
SYMBOLIZER := $(lastword $(wildcard /usr/lib/llvm-*/bin/llvm-symbolizer))

.PHONY: deps configure build run test test-asan bench fuzz fuzz-corpus format clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/plax_node $(if $(APP_DATA_DIR),--app-data-dir "$(APP_DATA_DIR)")

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLAX_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLAX_TESTS=OFF -DPLAX_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/plax_bench_*; do echo "== $$b"; $$b; done

fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPLAX_TESTS=OFF -DPLAX_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target plax_fuzz_all
	@# Each target starts from the kept corpus in fuzz/corpus/<name>; libFuzzer writes what it
	@# finds into the first folder given, a scratch one in the build, never into the repository.
	@# `make fuzz-corpus` merges a scratch folder back into the kept corpus, minimized.
	@for f in $(FUZZ_BUILD)/fuzz/plax_fuzz_*; do \
	  name=$${f##*/plax_fuzz_}; dict=""; \
	  if [ -f fuzz/$$name.dict ]; then dict="-dict=fuzz/$$name.dict"; fi; \
	  scratch=$(FUZZ_BUILD)/corpus/$$name; mkdir -p $$scratch; \
	  kept=""; if [ -d fuzz/corpus/$$name ]; then kept=fuzz/corpus/$$name; fi; \
	  echo "== $$name"; \
	  ASAN_SYMBOLIZER_PATH=$(SYMBOLIZER) $$f $$dict -artifact_prefix=$(FUZZ_BUILD)/ \
	    -seed=$${FUZZ_SEED:-1} -runs=$${FUZZ_RUNS:-50000} -max_total_time=$${FUZZ_SECONDS:-30} \
	    -max_len=4096 -rss_limit_mb=2048 $$scratch $$kept || exit 1; \
	done

# Minimizes what `make fuzz` found, with the kept corpus, back into fuzz/corpus/<name>.
fuzz-corpus:
	@for f in $(FUZZ_BUILD)/fuzz/plax_fuzz_*; do \
	  name=$${f##*/plax_fuzz_}; mkdir -p fuzz/corpus/$$name $(FUZZ_BUILD)/corpus/$$name; \
	  $$f -set_cover_merge=1 -max_len=4096 fuzz/corpus/$$name $(FUZZ_BUILD)/corpus/$$name || exit 1; \
	done

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
