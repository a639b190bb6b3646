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
# Measured (overlay open over the 800 x 600 demo game, 20 s spans, bare
# display, the machine under other work at load 22-40 on 15 cores): pulses
# stepping twice a second 22.4 % (default renderer) and 22.8 % (shared
# memory), 25.6 % and 34.1 % on a nearly quiet machine; stepping every 0.7 s
# 18.0 % and 18.5 %; one after the other at load 42-58 (a stress run),
# 19.6 % and 21.4 % against 15.1 % and 17.6 %. Almost all of it is the web process's software GL
# (llvmpipe threads) compositing the window once a step: a single 6 px dot
# changing costs as much as every pulse, the window with everything hidden
# 8.7 % at two steps a second, and neither WebKit's damage tracking
# (UseDamagingInformationForCompositing, its damage shown small with
# WEBKIT_SHOW_DAMAGE=1), LP_NUM_THREADS (0 or 1) nor
# WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 changes the figure; the overlay drawn
# without its own layers costs 62 %. So the shared-memory target is out of
# reach of any pulse that steps more often than about every 2-3 s.
# Usage: bench/idle_cpu_bench.sh [build-dir] [seconds a figure (60)] [both|default|shm|force-shm|overlay] [bare|openbox]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target idle_cpu_bench -j"${VM_BENCH_JOBS:-4}"
unshare -n bash -c 'ip link set lo up; exec scripts/test-session "$0" "$@"' \
  "$build/bench/idle_cpu_bench" "${2:-60}" "${3:-both}" "${4:-bare}"
