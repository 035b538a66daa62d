# The two commands of the README.
#   make test  - install what is missing, build with sanitizers, run every test
#   make run   - install what is missing, build, run the service end to end against local peers
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)

.PHONY: deps build test run bench clean

deps:
	bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZE=ON -DVQ_BUILD_BENCH=OFF
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	bash tools/run-demo.sh $(BUILD_DIR)

bench: build
	bash tools/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)

# make fuzz  - build the fuzz targets with clang and run each for FUZZ_SECONDS (default 600)
.PHONY: fuzz
fuzz:
	bash tools/install-deps.sh fuzz
	bash tools/run-fuzz.sh build-fuzz
