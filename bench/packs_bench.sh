#!/usr/bin/env bash
# Builds and runs the pack benchmarks, each against its standard tool on the
# same data: hashing (openssl dgst), a no-op sync (stat + openssl dgst) and a
# full download (curl --parallel, and curl followed by sync -f; interleaved
# runs, medians, the launcher's peak memory per run), and how a sync's cost
# grows from 1,000 to 100,000 files on both roads. Not run in CI; give the
# machine's load (uptime) with the figures.
# Usage: bench/packs_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VM_BENCH_BUILD_DIR:-build/bench}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_BUILD_BENCH=ON -DVM_BUILD_PAGE=OFF >/dev/null
cmake --build "$BUILD" --target packs_hash_bench sync_noop_bench download_full_bench sync_scale_bench -j"${VM_BENCH_JOBS:-4}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/hash" "$WORK/download"
"$BUILD/bench/packs_hash_bench" "$WORK/hash"
rm -rf "$WORK/hash"
"$BUILD/bench/sync_noop_bench"
"$BUILD/bench/download_full_bench" "$WORK/download"
"$BUILD/bench/sync_scale_bench"
