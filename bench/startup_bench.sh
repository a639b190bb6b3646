#!/usr/bin/env bash
# The launcher's start-up against a bare WebKitGTK window, in a throwaway X
# session and without network.
# Usage: bench/startup_bench.sh [build-dir] [runs] [launcher binary]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
runs="${2:-10}"
launcher="${3:-}"
cmake --build "$build" --target startup_bench -j3
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
unshare -n bash -c "ip link set lo up; scripts/test-session '$build/bench/startup_bench' '$runs' $launcher"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
