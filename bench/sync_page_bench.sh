#!/usr/bin/env bash
# A full download in the real launcher measured at its page's answer, against
# curl --parallel fetching the same files (20,000 small files; 2,000 small and
# 20 large ones), interleaved, against the fake service on its fixed loopback
# ports (so in a network namespace of its own). It uses a build configured as
# scripts/test configures it (build/test unless told otherwise) and adds the
# benchmark to it. Not run in CI; give the machine's load with the figures.
# The session's home, where the launcher and curl write, is a tmpfs of its
# own (in a mount namespace of the run's), so the disk does not set the pace.
# VM_BENCH_CPUS=0,1 runs the whole of it (service, launcher, curl and the
# tools) on those cores only.
# Usage: bench/sync_page_bench.sh [build-dir] [runs] [noop|small|mixed]  (that case alone)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target sync_page_bench -j"${VM_BENCH_JOBS:-4}"
pin=()
if [ -n "${VM_BENCH_CPUS:-}" ]; then pin=(taskset -c "$VM_BENCH_CPUS"); fi
"${pin[@]}" unshare -n -m bash -c '
  mount --make-rprivate /
  mount -t tmpfs -o size=6g bench-tmp /tmp
  ip link set lo up
  exec scripts/test-session "$0" "$@"' "$build/bench/sync_page_bench" "${2:-3}" ${3:+"$3"}
