#!/usr/bin/env bash
# How much memory the launcher and its web processes take on, and how late
# the page's commands answer, while a game floods its console: 200 MB of
# lines, one 200 MB line and 200 MB of binary junk, in the real launcher on a
# display of its own, against the fake service on its fixed loopback ports
# (so in a network namespace of its own). It uses a build configured as
# scripts/test configures it (build/test unless told otherwise) and adds the
# benchmark to it. Not run in CI.
# Usage: bench/game_output_bench.sh [build-dir] [bytes per flood]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target game_output_bench -j"${VM_BENCH_JOBS:-4}"
unshare -n bash -c 'ip link set lo up; exec scripts/test-session "$0" "$@"' \
  "$build/bench/game_output_bench" "${2:-209715200}"
