# The two commands of the README:
#   make run    build the bundle, install it into ~/.vst3 and render audio through it
#   make test   build everything and run every test (also under the sanitizers)
# Both install what the machine lacks first.

JOBS ?= $(shell nproc)

.PHONY: run test setup build-release test-release test-asan test-fuzz

setup:
	@bash scripts/setup.sh

build-release: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build-release
	bash scripts/run.sh build/release

test-release: build-release
	ctest --preset release

test-asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test-fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

test: setup
	$(MAKE) --no-print-directory test-release
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-fuzz
