#!/usr/bin/env bash
# The launcher's start-up against a bare WebKitGTK window, in a throwaway X
# session and without network. It uses a configured build of the launcher
# with the page (build/test unless told otherwise) and adds the benchmark to it.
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
