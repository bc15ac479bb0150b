# The README's entry points. Each does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup configure build run test check-package bench fuzz format clean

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

# The package in a clean Debian 12 root (network and a few minutes the first time).
check-package: build
	@python3 tests/packaging/check.py cleanroot --build $(BUILD) --stage $(BUILD)/tests/packaging/stage \
	  --source . --version $$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) \
	  --node-minimum $$(sed -n 's/^VELMORA_NODE_MINIMUM_VERSION:STRING=//p' $(BUILD)/CMakeCache.txt)

bench: build
	@bash scripts/bench $(BUILD)

fuzz: setup
	@bash scripts/fuzz

format: setup
	@bash scripts/check-format --apply

clean:
	rm -rf $(BUILD)
