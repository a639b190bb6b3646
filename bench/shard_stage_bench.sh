#!/usr/bin/env bash
# Builds and runs the asset-archive benchmark: 4,000 asset objects from the
# loopback fake service through two archives against the same objects one by
# one, 16 at a time, in a private network namespace. First with every answer
# held 0, 20 and 50 ms (the service's answer delay), then over a loopback
# rate-limited with tc's token bucket (VM_BENCH_RATE, default 200mbit), with
# no delay and with 20 ms. Prints medians, ratios and the load average. Not run in CI.
# Usage: bench/shard_stage_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VM_BENCH_BUILD_DIR:-build/bench}"
RUNS="${1:-5}"
RATE="${VM_BENCH_RATE:-200mbit}"
command -v tc >/dev/null || { echo "tc (iproute2) is needed: scripts/install-deps" >&2; exit 1; }
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_BUILD_BENCH=ON -DVM_BUILD_PAGE=OFF >/dev/null
cmake --build "$BUILD" --target shard_stage_bench -j"${VM_BENCH_JOBS:-4}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" BENCH="$BUILD/bench/shard_stage_bench" RUNS RATE
mkdir -p "$XDG_DATA_HOME"
unshare -n bash -c 'ip link set lo up; "$BENCH" "$RUNS" 0,20,50'
echo
# The bucket holds 256 KiB (four loopback packets of 64 KiB) and queues up
# to 20 ms of traffic before it drops.
unshare -n bash -c 'ip link set lo up
  tc qdisc add dev lo root tbf rate "$RATE" burst 256kb latency 20ms
  "$BENCH" "$RUNS" 0,20 "loopback limited to $RATE (tc tbf)"'
