# The README's commands. Each one installs what is missing first.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
WINDOWS_BUILD := build-windows

.PHONY: run test package bench screenshot deps format build windows windows-build clean fuzz

# The sets of packages that deps installs; test and package need the packaging tools as well,
# test the sshd of its tests and the Windows cross build too.
DEPS := build
package: DEPS := build package
test: DEPS := build package test windows

deps:
	@scripts/install-deps.sh $(DEPS)

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	@scripts/prepare-examples.sh
	@scripts/run.sh

# Every test of the release build, then the engine and CLI tests under ASan and UBSan, then the
# engine tests under TSan, then the engine and CLI cross-built for Windows and their tests under
# Wine. The test presets (CMakePresets.json) choose the labels and put a time limit of 300 s on
# any test that has none of its own.
test: build
	@ctest --preset release -j $(JOBS)
	@cmake --preset asan-ubsan >/dev/null
	@cmake --build --preset asan-ubsan -j $(JOBS) --target engine_tests cli_tests brindlemark-cli
	@ctest --preset asan-ubsan -j $(JOBS)
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target engine_tests
	@ctest --preset tsan -j $(JOBS)
	@$(MAKE) --no-print-directory windows-build
	@ctest --preset windows -j $(JOBS)

# brindlemark-cli.exe for 64-bit Windows, one file that needs no DLL beside it, with the engine's
# and the CLI's tests (run under Wine by make test), into build-windows/bin/; and the zip for
# Windows users (the program, a README, the licence), build-windows/brindlemark-VERSION-win64.zip.
windows:
	@scripts/install-deps.sh windows
	@$(MAKE) --no-print-directory windows-build
	@cd $(WINDOWS_BUILD) && cpack -G ZIP >/dev/null
	@echo "$(WINDOWS_BUILD)/bin/brindlemark-cli.exe"
	@ls $(WINDOWS_BUILD)/brindlemark-*-win64.zip

windows-build:
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# The Debian package, into build/ (brindlemark_VERSION_ARCH.deb): builds only the programs and
# files it holds (package_contents), not the tests.
package: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target package_contents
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

# The snapshot reader under libFuzzer, with ASan and UBSan (clang++): fuzz_snapshot_file on the
# bytes of snapshot files, then fuzz_snapshot_sql on SQL run on a good snapshot, each for
# FUZZ_SECONDS on FUZZ_JOBS jobs. The corpora grow in $(FUZZ_BUILD)/corpus/ from the seeds (good
# snapshots, fuzz/corpus/sql/ and the regression files); an input that crashes is written to
# $(FUZZ_BUILD)/crash-*, to be kept in fuzz/regressions/ as the snapshot file it makes.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 2

fuzz:
	@scripts/install-deps.sh fuzz
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DBRINDLEMARK_FUZZ=ON -DBRINDLEMARK_SANITIZE=ON \
		-DBRINDLEMARK_GUI=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_snapshot_file fuzz_snapshot_sql fuzz_seeds
	@mkdir -p $(FUZZ_BUILD)/corpus/file $(FUZZ_BUILD)/corpus/sql
	@$(FUZZ_BUILD)/bin/fuzz_seeds $(FUZZ_BUILD)/corpus/file
	@cp fuzz/regressions/*.db $(FUZZ_BUILD)/corpus/file/
	@cd $(FUZZ_BUILD) && bin/fuzz_snapshot_file -max_len=65536 -max_total_time=$(FUZZ_SECONDS) \
		-jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) -print_final_stats=1 corpus/file
	@cd $(FUZZ_BUILD) && bin/fuzz_snapshot_sql -dict=$(CURDIR)/fuzz/sql.dict \
		-max_total_time=$(FUZZ_SECONDS) -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) \
		-print_final_stats=1 corpus/sql $(CURDIR)/fuzz/corpus/sql

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WINDOWS_BUILD)
