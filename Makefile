# The README's commands. Each one installs what is missing first.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan

.PHONY: run test package bench screenshot deps format build clean

# The sets of packages that deps installs; test and package need the packaging tools as well.
DEPS := build
test package: DEPS := build package

deps:
	@scripts/install-deps.sh $(DEPS)

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	@scripts/prepare-examples.sh
	@scripts/run.sh

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@cmake --preset asan-ubsan >/dev/null
	@cmake --build --preset asan-ubsan -j $(JOBS) --target engine_tests
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L engine

# The Debian package, into build/ (brindlemark_VERSION_ARCH.deb).
package: build
	@cd $(BUILD) && cpack -G DEB

bench:
	@scripts/install-deps.sh build bench
	@cmake --preset release -DBRINDLEMARK_BENCH=ON >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@bench/run.sh

screenshot: build
	@scripts/install-deps.sh screenshot
	@scripts/prepare-examples.sh
	@scripts/screenshot.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
