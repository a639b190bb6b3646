#!/usr/bin/env bash
# The launcher's sync (headless, the real download road) against the fake
# service on shaped links, each case in a network namespace of its own
# (scripts/test-network): 80 ms each way, 2 % of packets lost, both, the
# primary gone dark between two syncs, and a small file that trickles.
# Each case says whether the sync ended in bounded time with the right
# outcome. This kernel has no netem qdisc, so the latency is a relay that
# holds every piece for the delay each way, and the loss is an nftables rule
# that drops packets at random on loopback. Not part of the CI suite.
# Usage: bench/shaped_links.sh [build-dir] [cases...]
#   (cases: latency loss both dark trickle; all by default)
set -uo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
shift $(($# > 0 ? 1 : 0))
cases=("$@")
((${#cases[@]})) || cases=(latency loss both dark trickle)
cmake -S . -B "$build" -DVM_BUILD_BENCH=ON >/dev/null || exit 1
cmake --build "$build" --target shaped_links_bench -j"${VM_BENCH_JOBS:-4}" >/dev/null || exit 1
bin="$build/bench/shaped_links_bench"
# Drops 2 % of the packets on loopback, each way.
loss='nft add table inet shaped &&
  nft add chain inet shaped out "{ type filter hook output priority 0; }" &&
  nft add rule inet shaped out numgen random mod 100 "<" 2 counter drop'
# What the loss rule dropped.
dropped='nft list chain inet shaped out | grep -o "counter packets [0-9]*" | sed "s/counter/         dropped/"'
# The longest each case may take before it counts as never ending.
limit() {
  case "$1" in
    trickle) echo 150 ;;
    dark) echo 90 ;;
    *) echo 120 ;;
  esac
}
failed=0
echo "load: $(uptime)"
for c in "${cases[@]}"; do
  case "$c" in
    latency) run="exec timeout $(limit "$c") '$bin' latency 80" ;;
    loss) run="$loss && { timeout $(limit "$c") '$bin' loss; rc=\$?; $dropped; exit \$rc; }" ;;
    both) run="$loss && { timeout $(limit "$c") '$bin' both 80; rc=\$?; $dropped; exit \$rc; }" ;;
    dark | trickle) run="exec timeout $(limit "$c") '$bin' $c" ;;
    *) echo "unknown case $c"; failed=1; continue ;;
  esac
  start=$(date +%s.%N)
  scripts/test-network bash -c "$run"
  rc=$?
  if [ "$rc" = 124 ]; then
    printf '%-8s FAIL: still running after %s s (killed)\n' "$c" "$(limit "$c")"
  fi
  printf '         (%s: %.1f s with the setup, exit %s)\n' "$c" "$(echo "$(date +%s.%N) - $start" | bc)" "$rc"
  [ "$rc" = 0 ] || failed=1
done
exit "$failed"
