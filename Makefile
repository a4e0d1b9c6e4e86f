# Set-up entry points: `make run` and `make test` install what is missing, build and go.
BUILD_DIR ?= build/release
JOBS ?= $(shell nproc)
# A page test that waits longer than this fails instead of holding `make pagetest` forever.
PAGETEST_TIMEOUT_MS ?= 300000
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps build run install test ctest pagetest smoke format format-check lint fuzz debug bench testhost-path clean

deps:
	@bash tools/install-deps.sh
	@bash tools/install-node-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake --preset release $(CMAKE_FLAGS)

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps build
	$(BUILD_DIR)/tidemoor

# The program, its desktop entry and its hicolor icons under PREFIX, staged below DESTDIR.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

ctest:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

pagetest:
	TIDEMOOR_TESTHOST=$(abspath $(BUILD_DIR))/tests/tidemoor-testhost node --test --test-concurrency=4 --test-timeout=$(PAGETEST_TIMEOUT_MS) tests/page/

smoke:
	bash tests/smoke/xvfb_smoke.sh $(abspath $(BUILD_DIR))/tidemoor
	bash tests/smoke/xvfb_opml_import.sh $(abspath $(BUILD_DIR))/tidemoor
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
