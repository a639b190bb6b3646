#!/usr/bin/env bash
# The launcher's start-up against a bare WebKitGTK window, in a throwaway X
# session and without network. It uses a configured build of the launcher
# with the page (build/test unless told otherwise) and adds the benchmark to it.
# Measured with this machine busy (load 21-38 on 15 cores), ten and fifteen
# rounds, the first content against the bare window without DMA-BUF: the
# launcher 1.43-1.68x (ratio of the medians), 1.48-1.63x (paired runs). The
# gap is the entry document's own first paint: the same document in a bare
# window (policy "never", served over loopback HTTP, first frame the language
# choice) is 1.33-1.74x, the bare window's page served the same way
# 1.0-1.2x.
# Taking out of that document its other frames' templates, the module script,
# the logo, every box shadow, the faint grid, the backdrop's gradients, or
# Tailwind's property defaults left it at 1.34-1.77x; the panels' diagonal
# hatch is not in the language choice, and the sign-in frame measured
# alike with it (1.65-1.76x) and without it (1.71x). Only the fonts moved it:
# every element in one sans-serif face 1.19-1.35x, and the font stacks with
# the families this machine has first (Inter, JetBrains Mono; "Segoe UI" and
# "Cascadia Mono" missing in front) 1.19-1.20x against 1.33-1.48x in the
# same run; in the launcher itself that change measured 1.44x against 1.63x
# in one run and 1.59x against 1.48x in another, within this machine's noise.
# Later, a Release build (build/release, configured as the test build but
# -DCMAKE_BUILD_TYPE=Release -DVM_WERROR=OFF: g++ 12 at -O3 warns falsely in
# global_hotkeys.cpp), several binaries of one run side by side:
#   bench/startup_bench.sh build/release 5 old new probe...
# Where the launcher's time goes, from exec (medians of 4, load 6-7, no
# DMA-BUF): main() at 175 ms (the bare window's at 126: more libraries to
# link), the shell, web context and folders by 195, the window and the view
# by 288, webkit_web_view_load_bytes returns at 391 (the bare window's
# load_html holds it as long, 145 ms), viewable at 404 (bare 362), the web
# process starts the load at 603, the document is read and its scripts run
# by 696, and the first content comes at 894 (bare: load started at 733,
# content at 780). The launcher's own set-up before the window (keyring,
# settings, start answers, icon, data folders) costs under 20 ms in all; the
# gap is the web process: about 300 ms from load to first content against
# 50, most of it CPU, and perf puts most of the difference in Skia's
# gradient stages painting the backdrop across the whole window. Web
# process samples in libwebkit over the first 2.5 s (2 kHz, two runs each):
# with the font stacks 372-378; with the body plain besides 319-358; from
# there, probes: no hairlines 268-272, no mask on the grid 284-312, no
# backdrop gradients at all 209-225. The two hairlines are since painted as
# one gradient layer (the same pixels).
# Wall clock, load 15-31, five rounds (ratio of the medians / paired):
# before 1.38x / 1.31x, the font stacks 1.34x / 1.20x, and the body's two
# gradients (hidden under every screen's opaque backdrop) made a plain
# colour 1.15x / 1.15x, every backdrop gradient taken out (probe, not the
# same picture) 1.03x / 0.97x. The first frames of the font stacks, the
# plain body and the one hairline gradient are pixel for pixel the old one
# (compare -metric AE: 0, both renderers). The rest of the gap (1.15x here
# against about 1.0x with no backdrop gradient) is the backdrop's
# 135-degree wash, its hairlines and the grid's mask, painted with the first
# frame: they are the frame's look and stay. With DMA-BUF the launcher is
# 0.54-0.73x of the bare window, which composites with llvmpipe. Pinned to
# four cores (taskset -c 0-3, load 12-27) every program was slower and the
# ratio no steadier (1.45x / 1.55x before).
# Usage: bench/startup_bench.sh [build-dir] [runs] [launcher binary...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
runs="${2:-10}"
shift $(($# < 2 ? $# : 2))
launchers="$*"
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target startup_bench -j3
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
unshare -n bash -c "ip link set lo up; scripts/test-session '$build/bench/startup_bench' '$runs' $launchers"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
