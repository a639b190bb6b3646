// The sync on a shaped link: one case per run, in a network namespace of the
// run's own (bench/shaped_links.sh makes it and shapes its loopback), against
// the fake service. Each case says whether the sync ended, in what time, with
// which outcome, and whether that is the outcome wanted:
//   latency  every byte each way held DELAY ms by a relay in front of both
//            bases: the sync completes
//   loss     (the script drops packets on loopback) the sync completes
//   both     latency and loss
//   dark     one sync, then every packet to and from the primary dropped:
//            the next sync fails over to the mirror after one connect
//            time-out and opens no new connection to the primary
//   trickle  one small file sent a byte every 10 s on its first request: its
//            attempt ends at its deadline and the retry completes the sync
// Usage: shaped_links_bench <case> [delay ms]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "devservice/dev_service.hpp"
#include "packs_bench_pack.hpp"
#include "packs_bench_util.hpp"

using namespace vm;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// A TCP relay on loopback that holds every piece it reads for `delay` before
// it passes it on, each way, in order: a link with that latency.
class DelayRelay {
 public:
  DelayRelay(int target_port, std::chrono::milliseconds delay) : target_(target_port), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
      throw std::runtime_error("relay: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DelayRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }

  void accept_loop() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      if (stopping_) {
        ::close(client);
        return;
      }
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = loopback(target_);
      // The relay's own connect is not delayed; the handshake's round trip
      // is given to the first piece instead.
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu_);
      fds_.push_back(client);
      fds_.push_back(server);
      pumps_.emplace_back([this, client, server] { pump(client, server); });
      pumps_.emplace_back([this, client, server] { pump(server, client); });
    }
  }

  // Reads `from` and writes each piece to `to` `delay_` after it was read.
  void pump(int from, int to) {
    struct Piece {
      SteadyClock::time_point due;
      std::string bytes;  // empty: the end
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Piece> queue;
    std::thread writer([&] {
      for (;;) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !queue.empty(); });
        Piece piece = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        std::this_thread::sleep_until(piece.due);
        if (piece.bytes.empty()) {
          ::shutdown(to, SHUT_WR);
          return;
        }
        for (std::size_t off = 0; off < piece.bytes.size();) {
          ssize_t n = ::send(to, piece.bytes.data() + off, piece.bytes.size() - off, MSG_NOSIGNAL);
          if (n <= 0) {
            ::shutdown(from, SHUT_RDWR);
            // Drains what is still queued, up to the end marker.
            std::unique_lock rest(mu);
            for (;;) {
              cv.wait(rest, [&] { return !queue.empty(); });
              if (queue.front().bytes.empty()) return;
              queue.pop_front();
            }
          }
          off += static_cast<std::size_t>(n);
        }
      }
    });
    std::vector<char> buf(64 * 1024);
    for (;;) {
      ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
      std::lock_guard lock(mu);
      queue.push_back(Piece{SteadyClock::now() + delay_, n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : ""});
      cv.notify_one();
      if (n <= 0) break;
    }
    writer.join();
  }

  int target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
};

// Runs nft with `args`; its standard output, or none when it failed.
std::optional<std::string> nft(std::vector<std::string> args) {
  std::string command = "nft";
  for (const auto& a : args) command += " '" + a + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  const int status = ::pclose(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Every packet to or from `port` dropped; the connections opened to it from
// then on are counted in a set.
bool black_hole(int port) {
  const std::string p = std::to_string(port);
  return nft({"add", "table", "inet", "dark"}) &&
         nft({"add", "set", "inet", "dark", "opened", "{ type inet_service; flags dynamic,timeout; timeout 1h; }"}) &&
         nft({"add", "chain", "inet", "dark", "out", "{ type filter hook output priority 0; }"}) &&
         nft({"add", "rule", "inet", "dark", "out", "tcp", "dport", p, "tcp", "flags", "syn", "/", "syn,ack", "update",
              "@opened", "{ tcp sport }"}) &&
         nft({"add", "rule", "inet", "dark", "out", "tcp", "dport", p, "drop"}) &&
         nft({"add", "rule", "inet", "dark", "out", "tcp", "sport", p, "drop"});
}

// When each connection to the dark port was opened, in seconds after the
// dark began (from the age of its entry in the set); none when the set
// cannot be read.
std::optional<std::vector<long>> connections_opened_in_the_dark() {
  auto listed = nft({"-j", "list", "set", "inet", "dark", "opened"});
  if (!listed) return std::nullopt;
  auto doc = parse_json_strict(*listed);
  if (!doc || !doc->contains("nftables")) return std::nullopt;
  for (const auto& item : (*doc)["nftables"]) {
    if (!item.contains("set")) continue;
    std::vector<long> ages;
    const long timeout = item["set"].value("timeout", 0L);
    if (item["set"].contains("elem"))
      for (const auto& e : item["set"]["elem"]) {
        const Json& el = e.contains("elem") ? e["elem"] : e;
        ages.push_back(el.is_object() ? timeout - el.value("expires", timeout) : 0L);
      }
    return ages;
  }
  return std::nullopt;
}

// 300 files of 4 to 12 KiB, two of 2 MiB and, for the trickle, one of
// 576,392 bytes, on the service's own file route (so the addresses follow
// the route in use), or on `origin` when one is given.
devservice::PackSpec shaped_pack(const std::string& id, const std::string& origin_base) {
  devservice::PackSpec pack;
  pack.id = id;
  std::uint64_t seed = 7000;
  auto add = [&](std::string file_id, std::string path, std::size_t size) {
    devservice::PackFileSpec f{std::move(file_id), std::move(path), bench::make_content(size, ++seed)};
    if (!origin_base.empty()) f.download_url = origin_base + devservice::pack_file_path(id, f.id);
    pack.files.push_back(std::move(f));
  };
  for (int i = 0; i < 300; ++i)
    add(fmt::format("s{}", i), fmt::format("assets/objects/{:02x}/s{}", i % 256, i), 4096 + (i % 9) * 1024);
  for (int i = 0; i < 2; ++i) add(fmt::format("b{}", i), fmt::format("mods/big{}.jar", i), 2u << 20);
  add("small", "config/trickled.cfg", 576'392);
  return pack;
}

struct Outcome {
  bool completed = false;
  std::string text;
  double seconds = 0;
};

Outcome timed_sync(bench::BenchLauncher& launcher, const std::string& id) {
  const auto start = SteadyClock::now();
  auto done = launcher.sync(id);
  return Outcome{done.ok(), done.ok() ? "completed" : done.error(), bench::seconds_since(start)};
}

int report(const char* name, const Outcome& o, bool wanted, const std::string& detail) {
  std::printf("%-8s %s in %.1f s: %s%s%s\n", name, wanted ? "PASS" : "FAIL", o.seconds, o.text.c_str(),
              detail.empty() ? "" : "; ", detail.c_str());
  std::fflush(stdout);
  return wanted ? 0 : 1;
}

std::string statuses_of(const test::RecordingEventSink& events, const std::string& path) {
  std::string out;
  for (const auto& p : events.payloads("download:file"))
    if (p.value("path", "") == path) out += (out.empty() ? "" : ",") + p.value("status", std::string());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shaped_links_bench latency|loss|both|dark|trickle [delay ms]\n");
    return 2;
  }
  const std::string which = argv[1];
  const auto delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 80);
  try {
    devservice::DevService service;
    if (auto started = service.start(); !started) throw std::runtime_error(started.error());
    auto& packs = service.state<devservice::PacksState>();

    if (which == "latency" || which == "both") {
      DelayRelay primary(service.port(devservice::Side::Primary), delay);
      DelayRelay mirror(service.port(devservice::Side::Mirror), delay);
      const std::string origin = fmt::format("http://127.0.0.1:{}", primary.port());
      const std::string prefix = service.options().api_prefix;
      packs.put_pack(shaped_pack("shaped", origin + prefix));
      bench::BenchLauncher launcher(
          {origin + prefix, fmt::format("http://127.0.0.1:{}{}", mirror.port(), prefix)});
      Outcome o = timed_sync(launcher, "shaped");
      const int rc = report(which.c_str(), o, o.completed, fmt::format("{} ms each way", delay.count()));
      service.stop();
      return rc;
    }
    if (which == "loss") {
      packs.put_pack(shaped_pack("shaped", ""));
      bench::BenchLauncher launcher(service.bases());
      Outcome o = timed_sync(launcher, "shaped");
      const int rc = report("loss", o, o.completed, "");
      service.stop();
      return rc;
    }
    if (which == "dark") {
      packs.put_pack(shaped_pack("before", ""));
      packs.put_pack(shaped_pack("after", ""));
      bench::BenchLauncher launcher(service.bases());
      Outcome first = timed_sync(launcher, "before");
      if (!first.completed) return report("dark", first, false, "the sync before the dark failed");
      if (!black_hole(service.port(devservice::Side::Primary))) {
        std::fprintf(stderr, "nft could not black-hole the primary\n");
        return 1;
      }
      service.clear_requests();
      const auto dark_at = SteadyClock::now();
      Outcome o = timed_sync(launcher, "after");
      const double listed_at = bench::seconds_since(dark_at);
      const auto ages = connections_opened_in_the_dark();
      const int opened = ages ? static_cast<int>(ages->size()) : -1;
      std::string when;
      for (long age : ages.value_or(std::vector<long>{}))
        when += fmt::format("{}{:.0f} s", when.empty() ? " (opened at " : ", ", listed_at - static_cast<double>(age));
      if (!when.empty()) when += " after the dark)";
      std::size_t mirror_files = 0, mirror_manifests = 0;
      for (const auto& r : service.requests()) {
        if (r.side != devservice::Side::Mirror) continue;
        if (r.path.starts_with("/pack-files/")) ++mirror_files;
        if (r.path == "/packs/after") ++mirror_manifests;
      }
      nft({"delete", "table", "inet", "dark"});
      // One connect time-out is 15 s; two would be 30 s.
      const bool wanted = o.completed && o.seconds < 25 && opened == 0 && mirror_manifests == 1;
      const int rc = report("dark", o, wanted,
                            fmt::format("manifest from the mirror {}x, {} files from the mirror, {} new connections "
                                        "to the dark primary{}",
                                        mirror_manifests, mirror_files, opened, when));
      service.stop();
      return rc;
    }
    if (which == "trickle") {
      packs.put_pack(shaped_pack("shaped", ""));
      devservice::script_file_fault(service, "shaped", "small", devservice::FileFault::ByteTrickle, 1);
      bench::BenchLauncher launcher(service.bases());
      Outcome o = timed_sync(launcher, "shaped");
      const int rc = report("trickle", o, o.completed,
                            "statuses of the trickled file: " + statuses_of(launcher.events(), "config/trickled.cfg"));
      service.stop();
      return rc;
    }
    std::fprintf(stderr, "unknown case %s\n", which.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shaped links: %s\n", e.what());
    return 1;
  }
}
