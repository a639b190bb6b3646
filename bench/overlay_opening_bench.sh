#!/usr/bin/env bash
# How quickly the overlay opens at the hotkey, the first time after the game
# started and the times after, in the real overlay window over the windowed
# demo game, with the machine as it is and with eight CPU burners, on a
# display of its own with a compositing manager, against the fake service on
# its fixed loopback ports (so in a network namespace of its own). It uses a
# build configured as scripts/test configures it (build/test unless told
# otherwise) and adds the benchmark to it. Not run in CI.
# Usage: bench/overlay_opening_bench.sh [build-dir] [rounds each way] [seconds before the first press]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target overlay_opening_bench -j"${VM_BENCH_JOBS:-4}"
unshare -n bash -c 'ip link set lo up; exec scripts/test-session "$0" "$@"' \
  "$build/bench/overlay_opening_bench" "${2:-3}" "${3:-3}"
