# The README's entry points. Each does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup configure build run test bench fuzz format clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

run: build
	@bash scripts/run $(BUILD)

test: build
	@bash scripts/test $(BUILD)

bench: build
	@bash scripts/bench $(BUILD)

fuzz: setup
	@bash scripts/fuzz

format: setup
	@bash scripts/check-format --apply

clean:
	rm -rf $(BUILD)
