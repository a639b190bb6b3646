#!/usr/bin/env bash
# Builds and runs the main-class check benchmark (150 jars).
# Usage: bench/main_class_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VM_BENCH_BUILD_DIR:-build/bench}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_BUILD_BENCH=ON -DVM_BUILD_PAGE=OFF >/dev/null
cmake --build "$BUILD" --target main_class_bench -j"${VM_BENCH_JOBS:-4}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench/main_class_bench" "$WORK" "${1:-5}"
