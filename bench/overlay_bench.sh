#!/usr/bin/env bash
# Builds and runs the overlay benchmark: the launcher's extra memory with both
# overlay windows against the launcher alone, and the follower's CPU time per
# minute against the launcher without a game, interleaved in one run, with the
# load average. The real launcher over the windowed demo game on a display of
# its own, against the fake service on its fixed loopback ports (so in a
# network namespace of its own). Not run in CI. The open overlay's CPU while
# only its pulses move is read by `bench/idle_cpu_bench.sh build/test 30
# overlay`, with both renderers' figures and where a step's cost goes.
# Usage: bench/overlay_bench.sh [memory rounds] [CPU span seconds] [CPU spans each way]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VM_BENCH_BUILD_DIR:-build/bench-overlay}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${VM_BENCH_BUILD_TYPE:-Release}" -DVM_BUILD_BENCH=ON \
  -DVM_WEBKIT_AUTOMATION=ON \
  -DVM_API_BASE_PRIMARY=http://127.0.0.1:47801/api/v1 -DVM_API_BASE_MIRROR=http://127.0.0.1:47802/api/v1 \
  -DVM_MANIFEST_VERIFYING_KEY="$(cat devservice/keys/test-verifying-key.hex)" >/dev/null
cmake --build "$BUILD" --target overlay_bench -j"${VM_BENCH_JOBS:-4}"
unshare -n bash -c 'ip link set lo up; exec scripts/test-session "$0" "$@"' \
  "$BUILD/bench/overlay_bench" "${1:-3}" "${2:-30}" "${3:-2}"
