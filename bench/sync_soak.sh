#!/usr/bin/env bash
# Builds the soak of the download path under each sanitizer and runs it:
# many syncs of a benchmark-shaped pack with per-file faults, all on
# loopback. A sanitizer report or an unexpected outcome fails the script.
# Usage: bench/sync_soak.sh [syncs] [small files]   (defaults 200 and 300)
set -euo pipefail
cd "$(dirname "$0")/.."
SYNCS="${1:-200}"
FILES="${2:-300}"
JOBS="${VM_BENCH_JOBS:-4}"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for SAN in address,undefined thread; do
  BUILD="build/soak-${SAN/,/-}"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_BUILD_BENCH=ON -DVM_BUILD_PAGE=OFF \
    -DVM_SANITIZE="$SAN" >/dev/null
  cmake --build "$BUILD" --target sync_soak -j"$JOBS"
  echo "== $SAN"
  # Its own network namespace where available, so fixed ports never meet.
  if unshare -n true 2>/dev/null; then
    unshare -n bash -c "ip link set lo up; '$BUILD/bench/sync_soak' $SYNCS $FILES"
  else
    "$BUILD/bench/sync_soak" "$SYNCS" "$FILES"
  fi
done
