# The two commands of the README: `make run` and `make test`. Each first brings the
# machine up to date (scripts/bootstrap is quick when nothing is missing). `make sanitize` runs
# the tests under the address, undefined-behaviour and thread sanitizers.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
export CCACHE_DIR ?= $(HOME)/.cache/tavlo-ccache
export CCACHE_MAXSIZE ?= 5G
# Paths relative to the checkout, so that another clone (CI) hits the same cache entries.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: run test bench fuzz sanitize bootstrap build-release build-test clean

bootstrap:
	@scripts/bootstrap

build-release: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build-release
	@scripts/run build/release

build-test: bootstrap
	@cmake --preset test >/dev/null
	@cmake --build build/test -j $(JOBS) --target all engines

test: build-test
	@ctest --test-dir build/test --output-on-failure -j $(JOBS) --timeout 600

# The bare sides of the benchmarks are builds of their own (bench/upstream): the engines for
# this machine's instruction set, with and without OpenMP and the tiled kernels; the
# benchmarks measure every one and take the fastest as the anchor.
BARE_VARIANTS := omp-tiled:ON:ON omp-plain:ON:OFF threads-tiled:OFF:ON threads-plain:OFF:OFF
bench: bootstrap
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@for v in $(BARE_VARIANTS); do IFS=: read -r name omp tiled <<< "$$v"; \
	  cmake -S bench/upstream -B build/bench/upstream/$$name -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DBARE_OPENMP=$$omp -DBARE_TILED=$$tiled >/dev/null && \
	  cmake --build build/bench/upstream/$$name -j $(JOBS) || exit 1; done
	@scripts/run-benchmarks build/bench

# Instrumented fuzzers (clang, libFuzzer, ASan, UBSan): FUZZ_SECONDS each, FUZZ_JOBS at a time,
# FUZZ_TARGETS to pick some, FUZZ_RESUME=1 to go on from the last run's inputs, FUZZ_KEEP=1 to
# merge new inputs into fuzz/corpus (fuzz/README.md).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz:
	@scripts/bootstrap --fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzzers build/fuzz $(FUZZ_TARGETS)

sanitize: bootstrap
	@JOBS=$(JOBS) scripts/run-sanitizers

clean:
	rm -rf build
