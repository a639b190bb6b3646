#!/usr/bin/env bash
# Builds and runs the answer-memory benchmark: how much one 8 MiB answer to
# get_friends_online (nested or flat), and four at once, raise the launcher's
# peak resident memory. Not run in CI.
# Usage: bench/social_answer_memory_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VM_BENCH_BUILD_DIR:-build/bench}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_BUILD_BENCH=ON -DVM_BUILD_PAGE=OFF >/dev/null
cmake --build "$BUILD" --target social_answer_memory_bench -j"${VM_BENCH_JOBS:-4}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data"
mkdir -p "$XDG_DATA_HOME"
"$BUILD/bench/social_answer_memory_bench" "${1:-3}"
