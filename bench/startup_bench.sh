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
