#!/usr/bin/env bash
# Runs the benchmarks of bench/ one after the other; each prints its own figures.
set -euo pipefail
BUILD_DIR="${1:-build}"
for program in bench/bus/bench_bus bench/models/bench_models bench/relay/fenk-relay-bench bench/logging/bench_logging \
               bench/stores/bench_stores bench/download/bench_download; do
  if [ ! -x "$BUILD_DIR/$program" ]; then
    echo "run-bench: $BUILD_DIR/$program was not built." >&2
    exit 1
  fi
done
echo "== bus round trips (bus endpoints against bare libmosquitto clients)"
"$BUILD_DIR/bench/bus/bench_bus"
echo "== model conversion (models against a bare JSON parse and write)"
"$BUILD_DIR/bench/models/bench_models"
echo "== message relay (push to commit through the running service, against a bare MQTT round trip plus a bare Commit)"
"$BUILD_DIR/bench/relay/fenk-relay-bench"
echo "== logging (lines through the facade per back-end, and a filtered-out debug line)"
"$BUILD_DIR/bench/logging/bench_logging"
echo "== local stores (store queries and writers against the bare sqlite3 C API)"
"$BUILD_DIR/bench/stores/bench_stores"
echo "== attachment download (peak memory of a 200 MiB download)"
"$BUILD_DIR/bench/download/bench_download"
