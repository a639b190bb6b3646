#!/usr/bin/env bash
# The processor the launcher and its WebKit processes take while a game
# writes 20 lines a second behind it (console closed, game in front, launcher
# not focused), against the same with the game silent, and how late the open
# console shows the game's newest lines; with WebKit's default renderer and
# with WEBKIT_DISABLE_DMABUF_RENDERER=1. Targets: 2 % of a core, 0.35 s.
# On a display of its own with a compositing manager, against the fake
# service on its fixed loopback ports (so in a network namespace of its own).
# It uses a build configured as scripts/test configures it (build/test unless
# told otherwise) and adds the benchmark to it. Not run in CI; exits with 2
# when a target is missed.
# Usage: bench/game_lines_cpu_bench.sh [build-dir] [seconds a span (60)] [both|default|shm]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target game_lines_cpu_bench -j"${VM_BENCH_JOBS:-4}"
unshare -n bash -c 'ip link set lo up; exec scripts/test-session "$0" "$@"' \
  "$build/bench/game_lines_cpu_bench" "${2:-60}" "${3:-both}"
