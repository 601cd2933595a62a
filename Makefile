# Thin driver over CMake. `make` builds the extension alone (lib/kelvane.rb
# loads lib/kelvane/kelvane.so); `make test` builds and runs every test layer,
# `make check` the quick part of it (unit and plain interpreter tests),
# `make bench` the benchmarks; `make demo` runs the demo. Each installs what it
# needs first, and only that.
JOBS ?= $(shell nproc)
# Without a session bus, SDL's start would have libdbus fork every process
# that opens sound or gamepads to try dbus-launch; under the sanitizers such
# a child of a threaded process can hang for ever in the allocator.
export DBUS_SESSION_BUS_ADDRESS ?= disabled:
# The sanitizer lanes' preloads and options: scripts/sanitizer_env.sh.
sanitizer = $(shell scripts/sanitizer_env.sh KV_$(1))
BUILD ?= build

.PHONY: gem-test fuzz all build build-tests deps-build deps-test deps-demo deps-bench check test unit ruby-tests asan asan-unit tsan demo screenshots bench clean \
        static-analysis stress-short stress run-cxx-checks run-ruby-tests run-ruby-tests-gl run-tsan run-stress-short

all: build

# Image-loader fuzzing, a few minutes per target (a short pass is part of test).
fuzz: build-tests
	@BUILD=$(BUILD) scripts/run_fuzz.sh long

deps-build:
	@scripts/ensure_deps.sh build
deps-test:
	@scripts/ensure_deps.sh test
deps-demo:
	@scripts/ensure_deps.sh demo
deps-bench:
	@scripts/ensure_deps.sh bench

build: deps-build
	@cmake -S . -B $(BUILD) -DKELVANE_LIB_OUTPUT=$(CURDIR)/lib >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target kelvane

# The extension with the unit and render tests, benchmarks and test tools.
build-tests: deps-test
	@cmake -S . -B $(BUILD) -DKELVANE_LIB_OUTPUT=$(CURDIR)/lib -DKELVANE_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

unit: build-tests
	@scripts/check_layers.sh
	@cd $(BUILD) && ctest --output-on-failure

ruby-tests: build-tests
	@$(MAKE) --no-print-directory run-ruby-tests

# The edit-test loop: the layer rules, the unit tests and the interpreter
# tests of the plain build, with more files at once than make test (which
# runs several suites side by side). One file alone:
# scripts/run_ruby_tests.sh lib test/ruby/test_x.rb
check: build-tests
	@scripts/check_layers.sh
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	@KELVANE_TEST_JOBS=$${KELVANE_TEST_JOBS:-$(JOBS)} scripts/run_ruby_tests.sh lib test/ruby/test_*.rb

# Sanitizer builds keep their extension inside their own build folder, beside
# a copy of lib/kelvane.rb (their folder is the load path). The old names
# build-*/lib/kelvane.so still work.
build-asan/lib/kelvane.so: build-asan/lib/kelvane/kelvane.so
build-tsan/lib/kelvane.so: build-tsan/lib/kelvane/kelvane.so
build-asan/lib/kelvane/kelvane.so: FORCE
	@cmake -S . -B build-asan -DKELVANE_SANITIZE=address -DKELVANE_TESTS=ON -DKELVANE_LIB_OUTPUT=$(CURDIR)/build-asan/lib >/dev/null
	@cmake --build build-asan -j$(JOBS)
build-tsan/lib/kelvane/kelvane.so: FORCE
	@cmake -S . -B build-tsan -DKELVANE_SANITIZE=thread -DKELVANE_TESTS=ON -DKELVANE_LIB_OUTPUT=$(CURDIR)/build-tsan/lib >/dev/null
	@cmake --build build-tsan -j$(JOBS)
FORCE:

asan-unit: build-tests build-asan/lib/kelvane/kelvane.so
	@cd build-asan && ASAN_OPTIONS=$(call sanitizer,ASAN_UNIT_OPTIONS) LSAN_OPTIONS=$(call sanitizer,LSAN_UNIT_OPTIONS) ctest --output-on-failure

asan: asan-unit
	@RUBY_PRELOAD=$(call sanitizer,ASAN_PRELOAD) ASAN_OPTIONS=$(call sanitizer,ASAN_OPTIONS) \
	  UBSAN_OPTIONS=$(call sanitizer,UBSAN_OPTIONS) scripts/run_ruby_tests.sh build-asan/lib

tsan: build-tests build-tsan/lib/kelvane/kelvane.so
	@$(MAKE) --no-print-directory run-tsan

gem-test: deps-build
	@scripts/test_gem.sh

# clang-tidy over the engine's sources with the checks of .clang-tidy.
static-analysis: build-tests
	@BUILD=$(BUILD) scripts/run_static_analysis.sh

# Robustness runs through the interpreter (collector stress, argument fuzzing,
# soak, process ends): the short forms are part of test; `make stress` runs
# the long ones side by side with 30 minutes of fuzzing per image loader.
stress-short: build-tests build-asan/lib/kelvane/kelvane.so build-tsan/lib/kelvane/kelvane.so
	@$(MAKE) --no-print-directory run-stress-short
stress: build-tests build-asan/lib/kelvane/kelvane.so build-tsan/lib/kelvane/kelvane.so
	@BUILD=$(BUILD) scripts/run_stress.sh long

# Every build first, then the layers side by side, each layer's output shown
# whole when it ends (the C++ suites, static analysis, the short fuzz pass and
# the gem in one lane; the interpreter suite; the same with OpenGL drawing
# every frame; the thread-sanitizer suites; the
# short robustness runs, which hold the interpreter suite under the address
# sanitizer with the collector stressed).
# Each lane's output is kept in $(BUILD)/lanes; what failed is printed again
# at the very end, where a long log's tail shows it.
test: build-tests build-asan/lib/kelvane/kelvane.so build-tsan/lib/kelvane/kelvane.so
	@rm -rf $(BUILD)/lanes
	@$(MAKE) --no-print-directory -j4 --output-sync=target LANE_LOG_DIR=$(CURDIR)/$(BUILD)/lanes \
	  run-cxx-checks run-ruby-tests run-ruby-tests-gl run-tsan run-stress-short; \
	  status=$$?; scripts/summarise_lanes.sh $(BUILD)/lanes; exit $$status

run-cxx-checks:
	@LANE_LOG_DIR=$(LANE_LOG_DIR) scripts/run_lane.sh cxx-checks 'scripts/check_layers.sh && \
	  (cd $(BUILD) && ctest --output-on-failure) && \
	  BUILD=$(BUILD) scripts/run_static_analysis.sh && \
	  BUILD=$(BUILD) scripts/run_fuzz.sh short && \
	  scripts/test_gem.sh && \
	  (cd build-asan && ASAN_OPTIONS=$(call sanitizer,ASAN_UNIT_OPTIONS) LSAN_OPTIONS=$(call sanitizer,LSAN_UNIT_OPTIONS) ctest --output-on-failure)'
run-ruby-tests:
	@LANE_LOG_DIR=$(LANE_LOG_DIR) scripts/run_lane.sh ruby-tests 'scripts/run_ruby_tests.sh lib'
# The same suites with every frame drawn through OpenGL (on a machine without
# a GPU the default composes 2D frames on the CPU).
run-ruby-tests-gl:
	@LANE_LOG_DIR=$(LANE_LOG_DIR) scripts/run_lane.sh ruby-tests-gl 'KELVANE_RENDERER=gl scripts/run_ruby_tests.sh lib'
run-tsan:
	@LANE_LOG_DIR=$(LANE_LOG_DIR) scripts/run_lane.sh tsan '(cd build-tsan && TSAN_OPTIONS=$(call sanitizer,TSAN_UNIT_OPTIONS) ctest --output-on-failure) && \
	  RUBY_PRELOAD=$(call sanitizer,TSAN_PRELOAD) TSAN_OPTIONS="$(call sanitizer,TSAN_OPTIONS)" \
	  scripts/run_ruby_tests.sh build-tsan/lib'
run-stress-short:
	@LANE_LOG_DIR=$(LANE_LOG_DIR) scripts/run_lane.sh stress-short 'BUILD=$(BUILD) scripts/run_stress.sh short'

demo: deps-demo build
	@scripts/run_demo.sh

# Plays the demo under Xvfb and writes docs/demo.png and docs/demo_views.png.
screenshots: deps-demo build
	@scripts/make_screenshots.sh lib

bench: build-tests deps-bench
	@scripts/run_benchmarks.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz lib/kelvane lib/kelvane.so
