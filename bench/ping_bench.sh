#!/usr/bin/env bash
# Builds and runs the server-ping benchmark: 1,000 pings of the loopback
# game-server peer by the launcher's ping and by a minimal C client, best of
# a few runs, and the memory before and after. Not run in CI.
# Usage: bench/ping_bench.sh [pings] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VM_BENCH_BUILD_DIR:-build/bench}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_BUILD_BENCH=ON -DVM_BUILD_PAGE=OFF >/dev/null
cmake --build "$BUILD" --target ping_bench -j"${VM_BENCH_JOBS:-4}"
"$BUILD/bench/ping_bench" "${1:-1000}" "${2:-5}"
