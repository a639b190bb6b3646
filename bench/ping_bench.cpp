// 1,000 server list pings of the game-server peer in a row: the launcher's
// ping against the same exchange by a minimal C client (ping_c_client.c), and
// the process's memory before and after. Goal: at most 1.2x the C client's
// time per ping, memory flat.
// Usage: ping_bench [pings] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "devservice/ping_peer.hpp"
#include "ping_c_client.h"
#include "social/server_ping.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pings = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  vm::devservice::PingPeer peer;
  if (auto started = peer.start("127.0.0.1"); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  // About the size of a real server's answer (a short sample of players).
  peer.set_reply(vm::devservice::PingReply::status(37, 200, "§6Vornmarch §7— survival, season 4"));
  const auto port = static_cast<std::uint16_t>(peer.port());

  for (int i = 0; i < 100; ++i) {  // warm both roads and the peer
    if (!vm::social::ping_server("127.0.0.1", port).online || c_ping("127.0.0.1", port) < 0) {
      std::fprintf(stderr, "warm-up ping failed\n");
      return 1;
    }
  }
  const long rss_before = rss_kib();
  // The two clients take turns ping by ping, so both meet the same load of
  // the machine; each run's total per client, best run kept.
  double best_ours = 1e18, best_c = 1e18;
  std::vector<double> ours_each, c_each;
  ours_each.reserve(static_cast<std::size_t>(pings) * runs);
  c_each.reserve(static_cast<std::size_t>(pings) * runs);
  long rss_first_run = 0;
  for (int run = 0; run < runs; ++run) {
    peer.clear_handshakes();  // the peer's own record, not the launcher's memory
    double ours = 0, c = 0;
    for (int i = 0; i < pings; ++i) {
      auto start = Clock::now();
      if (!vm::social::ping_server("127.0.0.1", port).online) {
        std::fprintf(stderr, "ping %d failed\n", i);
        return 1;
      }
      const double one_ours = micros_since(start);
      start = Clock::now();
      if (c_ping("127.0.0.1", port) < 0) {
        std::fprintf(stderr, "C ping %d failed\n", i);
        return 1;
      }
      const double one_c = micros_since(start);
      ours += one_ours;
      c += one_c;
      ours_each.push_back(one_ours);
      c_each.push_back(one_c);
    }
    best_ours = std::min(best_ours, ours / pings);
    best_c = std::min(best_c, c / pings);
    if (run == 0) rss_first_run = rss_kib();
  }
  const long rss_after = rss_kib();
  std::printf("%d pings x %d runs (best run)\n", pings, runs);
  std::printf("launcher ping: %.1f us/ping\nC client:      %.1f us/ping\nratio:         %.2fx (goal <= 1.20x)\n",
              best_ours, best_c, best_ours / best_c);
  std::printf("median:        %.1f us launcher, %.1f us C client (%.2fx)\n", median(ours_each), median(c_each),
              median(ours_each) / median(c_each));
  std::printf("memory:        %ld KiB after warm-up, %ld KiB after the first run, %ld KiB after %d pings "
              "(%+ld KiB since the first run)\n",
              rss_before, rss_first_run, rss_after, pings * runs * 2, rss_after - rss_first_run);
  return 0;
}
