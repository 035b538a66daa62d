#!/usr/bin/env bash
# Runs the service end to end against local peers.
set -euo pipefail
BUILD_DIR="${1:-build}"
if [ ! -x "$BUILD_DIR/broker/fenkBroker" ]; then
  echo "fenkBroker was not built; nothing to run yet." >&2
  exit 1
fi
