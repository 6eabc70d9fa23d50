# Two entry points: `make demo` and `make test`. Both install what is missing first.
# `make install` / `make uninstall` put the plug-in where hosts find it (PREFIX for system folders).
SHELL := /bin/bash
BUILD ?= build/release
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
FUZZ_BUILD ?= build/fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?=
CMAKE_COMMON := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

DEB_PACKAGES := juce-modules-source juce-tools cmake ninja-build g++ pkg-config ccache \
	libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev \
	libxrender-dev libxcursor-dev libxcomposite-dev libpng-dev libjpeg-dev zlib1g-dev \
	libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lilv-utils xvfb xauth \
	libjack-jackd2-dev x11-utils fonts-dejavu-core imagemagick

# Sanitizer reports fail the run.
export ASAN_OPTIONS := detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=0
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS := halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp

.PHONY: all deps configure build formats demo install uninstall test test-layers test-unit test-plugins test-install \
	test-asan test-tsan test-fuzz bench clean

all: build

deps:
	@scripts/install-deps.sh $(DEB_PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DTAPLO_PLUGIN=ON

# Everything: the formats, the tools, the tests, the benchmarks and the null test's reference.
build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Only what the demo and an installation need: the three formats and the headless host.
formats: configure
	cmake --build $(BUILD) -j$(JOBS) --target OzmiTaplo2_All taplo_host

demo: formats
	scripts/demo.sh $(BUILD)

install: formats
	PREFIX="$(PREFIX)" scripts/install.sh install $(BUILD)

uninstall:
	PREFIX="$(PREFIX)" scripts/install.sh uninstall

test: test-layers build test-unit test-plugins test-install test-asan test-tsan test-fuzz
	@echo "All test stages passed."

# Each file under Source/ includes only from its own layer or those below it.
test-layers:
	scripts/check-layers.sh

# Tests keep their settings file out of the user's home folder.
test-unit test-asan test-tsan test-plugins test-install test-fuzz: export TAPLO_SETTINGS_DIR := $(CURDIR)/build/test-settings

# The GUI tests need an X display: without DISPLAY a private Xvfb runs for the stage.
test-unit:
	scripts/with-xvfb.sh ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-plugins:
	@if [ -x scripts/test-plugins.sh ]; then scripts/test-plugins.sh $(BUILD); fi

# make install and make uninstall into a throwaway home folder and a throwaway PREFIX.
test-install:
	scripts/test-install.sh $(BUILD)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_COMMON) -DTAPLO_PLUGIN=OFF -DTAPLO_BENCH=OFF -DTAPLO_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	scripts/with-xvfb.sh ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_COMMON) -DTAPLO_PLUGIN=OFF -DTAPLO_BENCH=OFF -DTAPLO_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	scripts/with-xvfb.sh ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) -R Threads

# The plug-in state fuzz target for FUZZ_SECONDS: libFuzzer with clang (ASan and
# UBSan on) when it builds here, else the same target's seeded mutation loop in
# the ASan build. New inputs go to $(FUZZ_BUILD)/corpus; the seeds stay as committed.
FUZZ_CMAKE := -DTAPLO_PLUGIN=OFF -DTAPLO_BENCH=OFF -DTAPLO_FUZZ=ON -DTAPLO_SANITIZE=address,undefined \
	-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
test-fuzz: deps
	@mkdir -p $(FUZZ_BUILD)/corpus
	@if CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_COMMON) $(FUZZ_CMAKE) >$(FUZZ_BUILD)/configure.log 2>&1 \
	    && cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_state >$(FUZZ_BUILD)/build.log 2>&1; then \
	    echo "test-fuzz: libFuzzer, $(FUZZ_SECONDS) s"; \
	    ASAN_OPTIONS=$(ASAN_OPTIONS):detect_leaks=0 $(FUZZ_BUILD)/tests/fuzz_state -max_total_time=$(FUZZ_SECONDS) \
	        -timeout=120 -rss_limit_mb=4096 -detect_leaks=0 -artifact_prefix=$(FUZZ_BUILD)/ -print_final_stats=1 \
	        $(FUZZ_BUILD)/corpus tests/fuzz/corpus_state >$(FUZZ_BUILD)/fuzz.log 2>&1 \
	        || { grep -v '^[0-9]*:[0-9]*:[0-9]*\.' $(FUZZ_BUILD)/fuzz.log | tail -n 60; exit 1; }; \
	    grep -E '^(stat::number_of_executed_units|Done)' $(FUZZ_BUILD)/fuzz.log || true; \
	else \
	    echo "test-fuzz: libFuzzer does not build here (see $(FUZZ_BUILD)/build.log); mutation loop in $(ASAN_BUILD)"; \
	    cmake -S . -B $(ASAN_BUILD) $(CMAKE_COMMON) -DTAPLO_PLUGIN=OFF -DTAPLO_BENCH=OFF -DTAPLO_SANITIZE=address,undefined \
	        && cmake --build $(ASAN_BUILD) -j$(JOBS) --target fuzz_state \
	        && ASAN_OPTIONS=$(ASAN_OPTIONS):detect_leaks=0 $(ASAN_BUILD)/tests/fuzz_state $(FUZZ_SECONDS) tests/fuzz/corpus_state \
	            $(FUZZ_BUILD)/corpus | grep -v '^[0-9]*:[0-9]*:[0-9]*\.'; \
	fi

# The idle benchmarks run in bench/compare-before.sh only, each in a process of its
# own; the editor's needs a display, hence the private Xvfb when DISPLAY is unset.
bench: export TAPLO_SETTINGS_DIR := $(CURDIR)/build/bench-settings
bench: build
	$(BUILD)/bench/taplo_bench --benchmark_counters_tabular=true --benchmark_filter=-BM_Idle
	scripts/with-xvfb.sh bench/compare-before.sh $(BUILD)/bench/taplo_bench

clean:
	rm -rf build
