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

.PHONY: run test bench sanitize bootstrap build-release build-test clean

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

bench: bootstrap
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@scripts/run-benchmarks build/bench

sanitize: bootstrap
	@JOBS=$(JOBS) scripts/run-sanitizers

clean:
	rm -rf build
