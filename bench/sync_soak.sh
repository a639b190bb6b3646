#!/usr/bin/env bash
# Builds the soak of the download path under each sanitizer and runs it:
# many syncs of a benchmark-shaped pack with per-file faults, all on
# loopback. A sanitizer report or an unexpected outcome fails the script.
# The sanitizers' options and suppressions come with the build
# (tools/sanitizers/); the soak adds only that a report aborts at once.
# Usage: bench/sync_soak.sh [syncs] [small files] [sanitizers...]
#   (defaults 300, 300, "address,undefined thread")
set -euo pipefail
cd "$(dirname "$0")/.."
SYNCS="${1:-300}"
FILES="${2:-300}"
shift $(($# < 2 ? $# : 2))
SANITIZERS=("$@")
((${#SANITIZERS[@]})) || SANITIZERS=(address,undefined thread)
JOBS="${VM_BENCH_JOBS:-4}"
LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
export ASAN_OPTIONS="abort_on_error=1"
for SAN in "${SANITIZERS[@]}"; do
  BUILD="build/soak-${SAN/,/-}"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_BUILD_BENCH=ON -DVM_BUILD_PAGE=OFF -DVM_WERROR=ON \
    -DVM_SANITIZE="$SAN" "${LAUNCHER[@]}" >/dev/null
  cmake --build "$BUILD" --target sync_soak -j"$JOBS"
  echo "== $SAN"
  # Its own network namespace where available, so fixed ports never meet.
  if unshare -n true 2>/dev/null; then
    unshare -n bash -c "ip link set lo up; '$BUILD/bench/sync_soak' $SYNCS $FILES"
  else
    "$BUILD/bench/sync_soak" "$SYNCS" "$FILES"
  fi
done
