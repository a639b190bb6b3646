#!/usr/bin/env bash
# The CPU the launcher and its WebKit processes take while nothing happens:
# signed in through the page, idle on each of the four views with the window
# focused, then with the demo game running in front of it, with WebKit's
# default renderer and with WEBKIT_DISABLE_DMABUF_RENDERER=1, against a
# target of 1 % of a core; last with the overlay open over the game, against
# 25 % (5 % with WEBKIT_DMABUF_RENDERER_FORCE_SHM=1). "overlay" reads only the
# figures behind the game, with the default renderer and with its buffers in
# shared memory.
# On a display of its own with a compositing manager, against the fake
# service on its fixed loopback ports (so in a network namespace of its own).
# It uses a build configured as scripts/test configures it (build/test unless
# told otherwise) and adds the benchmark to it. Not run in CI; exits with 2
# when a figure is over the target.
# Usage: bench/idle_cpu_bench.sh [build-dir] [seconds a figure (60)] [both|default|shm|force-shm|overlay] [bare|openbox]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target idle_cpu_bench -j"${VM_BENCH_JOBS:-4}"
unshare -n bash -c 'ip link set lo up; exec scripts/test-session "$0" "$@"' \
  "$build/bench/idle_cpu_bench" "${2:-60}" "${3:-both}" "${4:-bare}"
