# Set-up entry points: `make run` and `make test` install what is missing, build and go.
BUILD_DIR ?= build/release
JOBS ?= $(shell nproc)
# A page test that waits longer than this fails instead of holding `make pagetest` forever.
PAGETEST_TIMEOUT_MS ?= 300000
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps build run install test ctest pagetest smoke packaging-check format format-check lint fuzz debug bench testhost-path clean

deps:
	@bash tools/install-deps.sh
	@bash tools/install-node-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake --preset release $(CMAKE_FLAGS)

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps build
	$(BUILD_DIR)/tidemoor

# The program, its desktop entry, metadata, manual page and hicolor icons under PREFIX, staged
# below DESTDIR. Only the program is built for it: no tests, no benchmarks.
install: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target tidemoor -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

ctest:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

pagetest:
	TIDEMOOR_TESTHOST=$(abspath $(BUILD_DIR))/tests/tidemoor-testhost node --test --test-concurrency=4 --test-timeout=$(PAGETEST_TIMEOUT_MS) tests/page/

smoke:
	bash tests/smoke/xvfb_smoke.sh $(abspath $(BUILD_DIR))/tidemoor
	bash tests/smoke/xvfb_opml_import.sh $(abspath $(BUILD_DIR))/tidemoor
	bash tests/smoke/xvfb_keyboard_flow.sh $(abspath $(BUILD_DIR))/tidemoor $(abspath $(BUILD_DIR))/tests/tidemoor-testhost
	bash tests/smoke/xvfb_file_dialogs.sh $(abspath $(BUILD_DIR))/tidemoor
	bash tests/smoke/viewer_frame_xvfb.sh $(abspath $(BUILD_DIR))/tidemoor $(abspath $(BUILD_DIR))/tests/tidemoor-testhost
	bash tests/smoke/i18n_window_xvfb.sh $(abspath $(BUILD_DIR))/tidemoor $(abspath $(BUILD_DIR))/tests/tidemoor-testhost zh-CN fa ru

test: deps build
	python3 tools/check-layers.py
	$(MAKE) format-check
	$(MAKE) lint
	$(MAKE) ctest
	$(MAKE) pagetest
	$(MAKE) smoke
	$(MAKE) packaging-check

# The builds packagers make: the program alone without any test library (BUILD_TESTING=OFF),
# installed, and the core's tests built without self-update.
PACKAGING_DIR ?= build/packaging
packaging-check:
	@mkdir -p $(PACKAGING_DIR)
	@echo "packaging-check: the program alone, installed (log in $(PACKAGING_DIR)/program.log)"
	@{ cmake -S . -B $(PACKAGING_DIR)/program -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	     -DTIDEMOOR_SELF_UPDATE=OFF && \
	   $(MAKE) --no-print-directory install BUILD_DIR=$(PACKAGING_DIR)/program \
	     DESTDIR=$(abspath $(PACKAGING_DIR))/stage PREFIX=/usr; } \
	  >$(PACKAGING_DIR)/program.log 2>&1 || { tail -n 40 $(PACKAGING_DIR)/program.log; exit 1; }
	test -x $(PACKAGING_DIR)/stage/usr/bin/tidemoor
	test ! -e $(PACKAGING_DIR)/program/tests && test ! -e $(PACKAGING_DIR)/program/bench
	@echo "packaging-check: the core's tests without self-update (log in $(PACKAGING_DIR)/no-self-update.log)"
	@{ cmake -S . -B $(PACKAGING_DIR)/no-self-update -DCMAKE_BUILD_TYPE=Release \
	     -DTIDEMOOR_SELF_UPDATE=OFF -DTIDEMOOR_HOST=OFF -DTIDEMOOR_BENCH=OFF && \
	   cmake --build $(PACKAGING_DIR)/no-self-update -j $(JOBS); } \
	  >$(PACKAGING_DIR)/no-self-update.log 2>&1 || { tail -n 40 $(PACKAGING_DIR)/no-self-update.log; exit 1; }
	cd $(PACKAGING_DIR)/no-self-update && ctest --output-on-failure -j $(JOBS) --progress

debug:
	cmake --preset debug
	cmake --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(JOBS)

FUZZ_SECONDS ?= 60
fuzz:
	cmake --preset fuzz
	cmake --build build/fuzz -j $(JOBS)
	bash tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

bench: build
	@ls $(BUILD_DIR)/bench/bench_* 2>/dev/null || true

testhost-path:
	@echo $(abspath $(BUILD_DIR))/tests/tidemoor-testhost

# The C++ sources git knows, in the one pinned clang-format (tools/packages.txt).
CLANG_FORMAT ?= clang-format-14
CXX_SOURCES = git ls-files -- '*.cpp' '*.hpp'

format:
	$(CXX_SOURCES) | xargs $(CLANG_FORMAT) -i

# Fails naming file, line and column of the first unformatted line of each file.
format-check:
	$(CXX_SOURCES) | xargs $(CLANG_FORMAT) --dry-run -Werror

# ESLint's recommended rules (eslint.config.mjs) over the page, its tests, the benchmarks' and the
# tools' scripts; a finding names file, line and column.
ESLINT ?= node_modules/.bin/eslint
LINT_PATHS = ui/js tests/page 'bench/*.mjs' 'tools/*.mjs'

lint:
	@bash tools/install-node-deps.sh
	$(ESLINT) --max-warnings 0 $(LINT_PATHS)

clean:
	rm -rf build
