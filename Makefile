# The two commands of the README.
#   make test  - install what is missing, build with sanitizers, run every test
#   make run   - install what is missing, build, run the service end to end against local peers
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
# Terminating a thread cannot run under AddressSanitizer: the watchdog test runs once more
# from a small build without sanitizers.
PLAIN_TEST_BUILD_DIR ?= build-test-plain
JOBS ?= $(shell nproc)

.PHONY: deps build test run bench clean

deps:
	bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Line tables are enough for the sanitizers' reports and keep the test build small on disk.
TEST_DEBUG_FLAGS ?= -g1

test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZE=ON -DVQ_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" -DCMAKE_C_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)"
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(PLAIN_TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZE=OFF -DVQ_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" -DCMAKE_C_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)"
	cmake --build $(PLAIN_TEST_BUILD_DIR) -j $(JOBS) --target tst_threadwatch
	cd $(PLAIN_TEST_BUILD_DIR) && ctest --output-on-failure -R '^tst_threadwatch$$'

run: build
	bash tools/run-demo.sh $(BUILD_DIR)

bench: build
	bash tools/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(PLAIN_TEST_BUILD_DIR)

# make fuzz  - build the fuzz targets with clang and run each for FUZZ_SECONDS (default 600)
.PHONY: fuzz
fuzz:
	bash tools/install-deps.sh fuzz
	bash tools/run-fuzz.sh build-fuzz

# make soak  - the service under faults for SOAK_SECONDS (default 1800), every message accounted for
SOAK_SECONDS ?= 1800
.PHONY: soak
soak: build
	$(BUILD_DIR)/bench/soak/fenk-soak --seconds $(SOAK_SECONDS) --rate 60 --fault-every 30
