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
# Again with pulses every 0.7 s, 30 s spans, `bench/idle_cpu_bench.sh
# build/test 30 overlay`: 21.8 % and 24.2 % at load 12-18, 21.3 % and 20.2 %
# at load 5-12, 19.4 % and 18.8 % at load 22-30. Where a step goes (perf on
# the web process and the launcher over a 20 s span of the open overlay):
# one frame a step (one burst of work each 0.7 s, none between), about
# 110-125 ms of a core each, of which nine tenths are llvmpipe's compiled
# fragment code, spread over all its rasterizer threads (so drawn over the
# whole window), the rest WebKit's compositor thread, its Skia GPU painting
# thread and the page's own script; the launcher's process, which draws each
# frame it is handed into the window, takes 1 % of a core all told. A bare
# WebKitGTK view of the same kind (800 x 600, see-through, on its own
# display with xcompmgr, no launcher) with nothing but one 8 px dot stepping
# every 0.7 s takes 7-8 % of a core, and its cost follows the window's area
# (3.5 % at 400 x 300, 14.7 % at 1600 x 1000): about 50 ms a frame of
# compositing the whole surface, whatever changed; with LP_NUM_THREADS=0
# 58 % of it is the compositor thread's shading. Neither damage-limited
# compositing (UseDamagingInformationForCompositing on, UnifyDamagedRegions
# on or off), WEBKIT_DMABUF_RENDERER_BUFFER_FORMAT, WEBKIT_SKIA_MSAA_SAMPLE_COUNT=0
# nor dropping the panel's shadow changes it measurably; drawing the
# edges' glow as a gradient instead of a blurred shadow saved a fifth of a
# frame in the bare view but cost more in the launcher (21.5 % and 23.0 %,
# 20.5 % and 21.1 %, against 19.4 % and 18.8 %, 18.5 % and 17.8 % without it,
# runs taken in turn at load 21-33), so the shadow stays.
# Without accelerated compositing (WEBKIT_DISABLE_COMPOSITING_MODE=1) the
# same dot costs 1.4 %, but that renderer draws translucent repaints over
# the last picture (see src/platform/linux/clear_repaints.hpp), which is why
# the overlay there stands still. So with a software GL the open overlay's
# floor is one whole-window composite a step, about 7 % of a core at 0.7 s
# steps for a single dot: 5 % takes a compositor that draws only the damaged
# area, the non-composited renderer drawing translucent repaints over
# transparency, a GPU, or steps no oftener than about every 2.5 s.
# With WEBKIT_DISABLE_DMABUF_RENDERER=1 (`... build/test 20 shm`, load 22-25)
# the open overlay, standing still there, still took 57.3 % of a core (web
# process 51.6 %, launcher 5.3 %): the picture was made afresh after every
# settled burst, and a fresh start's own burst (3-4 whole-view draws) was
# taken for the page's, so it started again every quarter second for ever
# Ending such a chain after one more start gave 0.53 % (web process 0.27 %,
# launcher 0.27 %; 15 s spans, load 3-6), but under load it left the page's
# draws of a second opening over the backdrop (darkened, the overlay drawing
# test's fault), and so did ending it at a start drawing no more than its
# own, four in a row at most; both were taken back, so this stands open.
# Usage: bench/idle_cpu_bench.sh [build-dir] [seconds a figure (60)] [both|default|shm|force-shm|overlay] [bare|openbox]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target idle_cpu_bench -j"${VM_BENCH_JOBS:-4}"
unshare -n bash -c 'ip link set lo up; exec scripts/test-session "$0" "$@"' \
  "$build/bench/idle_cpu_bench" "${2:-60}" "${3:-both}" "${4:-bare}"
