#!/usr/bin/env bash
# Builds and runs the asset-archive stage benchmark: 4,000 asset objects from
# the loopback fake service through two archives, and the same objects one by
# one, 16 at a time. Prints both times. Not run in CI.
# Usage: bench/shard_stage_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VM_BENCH_BUILD_DIR:-build/bench}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_BUILD_BENCH=ON -DVM_BUILD_PAGE=OFF >/dev/null
cmake --build "$BUILD" --target shard_stage_bench -j"${VM_BENCH_JOBS:-4}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data"
mkdir -p "$XDG_DATA_HOME"
"$BUILD/bench/shard_stage_bench" "${1:-3}"
