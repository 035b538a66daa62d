#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer and runs each one
# for a set time, several at once, then prints per target: executions,
# coverage (edges), corpus size and findings.
#
# Usage: tools/run-fuzz.sh [build dir]      (make fuzz does this)
#   FUZZ_SECONDS  time per target (default 600)
#   FUZZ_SLOW_FACTOR  a target whose fuzz/<target>.options sets -runs= (a slow
#                 one that must still reach that many inputs) gets FUZZ_SECONDS
#                 times this factor (default 9) and stops at whichever of the
#                 two limits comes first
#   FUZZ_JOBS     targets run at once (default: the number of CPUs)
#   FUZZ_TARGETS  space-separated subset of the targets (default: all)
#
# Each target starts from its checked-in seed corpus (fuzz/corpus/<target>)
# and grows a working corpus in <build>/fuzz-work/<target>/corpus; the
# checked-in corpus is not changed. Findings (crash-*, leak-*, timeout-*,
# oom-*) land in <build>/fuzz-work/<target>/findings; once one is fixed, copy
# it into fuzz/corpus/<target>/ so that every build replays it.
set -euo pipefail

BUILD_DIR="${1:-build-fuzz}"
FUZZ_SECONDS="${FUZZ_SECONDS:-600}"
FUZZ_SLOW_FACTOR="${FUZZ_SLOW_FACTOR:-9}"
FUZZ_JOBS="${FUZZ_JOBS:-$(nproc)}"
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
CC_FUZZ="${CC_FUZZ:-clang-14}"
CXX_FUZZ="${CXX_FUZZ:-clang++-14}"

for tool in "$CC_FUZZ" "$CXX_FUZZ" cmake ninja; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-fuzz: $tool is missing (run 'make deps')." >&2
    exit 1
  fi
done

# -O1 with asserts kept: fast enough to fuzz, and Q_ASSERT still fires.
CC="$CC_FUZZ" CXX="$CXX_FUZZ" cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DVQ_FUZZ=ON -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF >/dev/null

ALL_TARGETS=()
for dir in "$SOURCE_DIR"/fuzz/corpus/*/; do
  ALL_TARGETS+=("$(basename "$dir")")
done
read -r -a TARGETS <<<"${FUZZ_TARGETS:-${ALL_TARGETS[*]}}"
cmake --build "$BUILD_DIR" -j "$FUZZ_JOBS" --target "${TARGETS[@]}"

WORK="$BUILD_DIR/fuzz-work"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$SOURCE_DIR/tests/lsan.supp:print_suppressions=0"

run_target() {
  local target="$1" dir="$WORK/$1" extra=() seconds="$FUZZ_SECONDS"
  # Findings are those of this run; the working corpus carries over.
  rm -rf "$dir/findings"
  mkdir -p "$dir/corpus" "$dir/findings"
  # fuzz/<target>.options: further libFuzzer flags of one target.
  if [ -f "$SOURCE_DIR/fuzz/$target.options" ]; then
    read -r -a extra <<<"$(grep -v '^#' "$SOURCE_DIR/fuzz/$target.options" | tr '\n' ' ')"
  fi
  # A slow target with a number of runs to reach gets the longer budget.
  local flag
  for flag in "${extra[@]}"; do
    case "$flag" in -runs=*) seconds=$((FUZZ_SECONDS * FUZZ_SLOW_FACTOR)) ;; esac
  done
  # -timeout: one input taking over a second is a finding.
  "$BUILD_DIR/fuzz/$target" "$dir/corpus" "$SOURCE_DIR/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" "${extra[@]}" >"$dir/log" 2>&1 || true
}

echo "run-fuzz: ${#TARGETS[@]} targets, $FUZZ_SECONDS s each (targets with -runs= up to $((FUZZ_SECONDS * FUZZ_SLOW_FACTOR)) s), $FUZZ_JOBS at once; logs in $WORK/<target>/log" >&2
running=0
for target in "${TARGETS[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$FUZZ_JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-20s %14s %10s %10s %9s\n' target executions coverage corpus findings
for target in "${TARGETS[@]}"; do
  log="$WORK/$target/log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  corp="$(grep -o 'corp: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  findings="$(find "$WORK/$target/findings" -type f | wc -l)"
  printf '%-20s %14s %10s %10s %9s\n' "$target" "${runs:-?}" "${cov:-?}" "${corp:-?}" "$findings"
  if [ "$findings" -ne 0 ]; then
    status=1
    find "$WORK/$target/findings" -type f -printf '  %p\n'
  fi
done
exit "$status"
