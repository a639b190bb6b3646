// The asset-archive route of a sync against fetching the same asset objects
// one by one, 16 at a time (the road of a pack without archives): 4,000
// objects (about 80 MB) from the loopback fake service, which serves them
// both as files and as two grouped archives and holds every answer for a set
// time before its head (the round trip of a distant service). Both roads
// verify every file and end with the same durable finish. The two roads and
// the latencies are interleaved run by run (the road that goes first
// alternates); the figures are medians, with the load average before and
// after. The service runs in a child process, so each side's work is its own.
// Usage: shard_stage_bench [runs] [latencies in ms, comma-separated] [label of
// a rate-limited link]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "devservice/shards_routes.hpp"
#include "packs/shard_install.hpp"
#include "packs_bench_pack.hpp"
#include "packs_bench_util.hpp"

using namespace vm;

namespace {

constexpr std::size_t kObjects = 4000;
constexpr std::uint32_t kParts = 2;
constexpr const char* kPackId = "bench-shards";
constexpr const char* kPlainLoopback = "loopback";

devservice::PackSpec bench_pack() {
  devservice::PackSpec pack;
  pack.id = kPackId;
  for (std::size_t i = 0; i < kObjects; ++i) {
    // 4 KiB to 36 KiB, 20 KiB on average: the spread of real asset objects.
    std::size_t size = 4096 + (i * 7919 % 32) * 1024;
    pack.files.push_back(devservice::PackFileSpec{fmt::format("a{}", i),
                                                  fmt::format("assets/objects/{:02x}/obj{:05}", i % 256, i),
                                                  bench::make_content(size, i + 1), "asset"});
  }
  return pack;
}

std::uint64_t total_bytes(const devservice::PackSpec& pack) {
  std::uint64_t n = 0;
  for (const auto& f : pack.files) n += f.content.size();
  return n;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

bool write_line(int fd, const std::string& line) {
  std::string text = line + "\n";
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The child: serves the pack and its archives; reads "delay N" lines (the
// answer delay in ms, acknowledged with "ok") until the parent closes `in`.
[[noreturn]] void serve(int in_fd, int out_fd) {
  devservice::DevService service;
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::_Exit(1);
  }
  auto pack = bench_pack();
  if (auto added = devservice::add_asset_shards(service, pack, devservice::grouped_shard_specs(pack, kParts)); !added) {
    std::fprintf(stderr, "%s\n", added.error().c_str());
    std::_Exit(1);
  }
  if (!write_line(out_fd, service.base(devservice::Side::Primary)) ||
      !write_line(out_fd, service.base(devservice::Side::Mirror)))
    std::_Exit(1);
  for (std::string line; !(line = read_line(in_fd)).empty();) {
    if (line.rfind("delay ", 0) == 0) service.set_answer_delay(std::chrono::milliseconds(std::atoi(line.c_str() + 6)));
    if (!write_line(out_fd, "ok")) break;
  }
  service.stop();
  std::_Exit(0);
}

// A headless launcher whose sync runs with or without the archive stage.
class Launcher {
 public:
  explicit Launcher(std::vector<std::string> bases)
      : api_(std::move(bases), routes_), streamer_([this] { return api_.client(); }) {
    app().api = &api_;
    app().credentials = &store_;
    deps_ = packs::sync_deps_for(app(), streamer_);
    auto key = devservice::test_verifying_key_hex();
    if (!key) throw std::runtime_error(key.error());
    deps_.key = packs::VerifyingKey{*key};
    deps_.download.waiter = &no_sleep_;
  }
  AppHandle& app() { return headless_.handle(); }
  std::filesystem::path instances() const { return headless_.data_dir() / "instances"; }
  Status sync(bool with_shards) {
    deps_.asset_shards = nullptr;
    if (with_shards) {
      deps_.asset_shards = [this](packs::ShardStageContext& ctx) {
        // Times the extractions, so the report can split the stage.
        packs::ShardStageHooks hooks = packs::default_shard_stage_hooks();
        hooks.extract = [this, real = hooks.extract](const std::filesystem::path& instance,
                                                     const std::filesystem::path& archive,
                                                     std::vector<packs::PackFile> listed,
                                                     std::vector<packs::PackFile> wanted) {
          auto start = std::chrono::steady_clock::now();
          auto got = real(instance, archive, std::move(listed), std::move(wanted));
          extract_seconds_ += bench::seconds_since(start);
          installed_ += got ? got->size() : 0;
          return got;
        };
        auto start = std::chrono::steady_clock::now();
        packs::install_asset_shards(ctx, hooks);
        stage_seconds_ = bench::seconds_since(start);
      };
    }
    extract_seconds_ = stage_seconds_ = 0;
    installed_ = 0;
    return packs::download_pack(app(), deps_, kPackId, {});
  }
  double stage_seconds() const { return stage_seconds_; }
  double extract_seconds() const { return extract_seconds_; }
  std::size_t installed() const { return installed_; }

 private:
  test::HeadlessApp headless_;
  test::FakeCredentialStore store_;
  service::RouteState routes_;
  service::Api api_;
  packs::ClientStreamer streamer_;
  bench::NoSleep no_sleep_;
  packs::SyncDeps deps_;
  double stage_seconds_ = 0;
  double extract_seconds_ = 0;  // only the stage's task writes it; read after the sync
  std::size_t installed_ = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::vector<int> parse_latencies(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::max(0, std::atoi(item.c_str())));
  return out;
}

struct Figures {
  std::vector<double> archives, one_by_one, stage, extraction, curl;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<int> latencies = parse_latencies(argc > 2 ? argv[2] : "0,20,50");
  const std::string label = argc > 3 ? argv[3] : kPlainLoopback;
  int to_child[2], from_child[2];
  if (latencies.empty() || ::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    serve(to_child[0], from_child[1]);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::vector<std::string> bases{read_line(from_child[0]), read_line(from_child[0])};
  if (bases[0].empty() || bases[1].empty()) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }

  int rc = 0;
  const std::string load_before = load_average();
  std::map<int, Figures> figures;
  {
    Launcher launcher(bases);
    for (int run = 0; run < runs && rc == 0; ++run) {
      for (int latency : latencies) {
        if (!write_line(to_child[1], fmt::format("delay {}", latency)) || read_line(from_child[0]) != "ok") {
          std::fprintf(stderr, "the service went away\n");
          rc = 1;
          break;
        }
        Figures& fig = figures[latency];
        for (int turn = 0; turn < 2 && rc == 0; ++turn) {
          const bool with_shards = (turn == 0) == (run % 2 == 0);
          std::filesystem::remove_all(launcher.instances());
          auto start = std::chrono::steady_clock::now();
          if (auto done = launcher.sync(with_shards); !done) {
            std::fprintf(stderr, "sync failed: %s\n", done.error().c_str());
            rc = 1;
            break;
          }
          const double took = bench::seconds_since(start);
          if (!with_shards) {
            fig.one_by_one.push_back(took);
            continue;
          }
          if (launcher.installed() != kObjects) {
            std::fprintf(stderr, "the archives installed %zu of %zu objects\n", launcher.installed(), kObjects);
            rc = 1;
            break;
          }
          fig.archives.push_back(took);
          fig.stage.push_back(launcher.stage_seconds());
          fig.extraction.push_back(launcher.extract_seconds());
        }
        // The bare transfer of the same archives: curl, one after another, to disk.
        std::vector<std::string> curl{"curl", "--silent", "--fail"};
        for (std::uint32_t part = 0; part < kParts; ++part) {
          curl.push_back(bases[0] + devservice::shard_archive_path(kPackId, "assets", part));
          curl.push_back("-o");
          curl.push_back((launcher.instances() / fmt::format("curl-{}.zip", part)).string());
        }
        std::filesystem::create_directories(launcher.instances());
        const double t = bench::time_tool(curl);
        if (t < 0) {
          std::fprintf(stderr, "curl failed\n");
          rc = 1;
          break;
        }
        fig.curl.push_back(t);
      }
    }
  }
  const std::string load_after = load_average();
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (rc != 0) return rc;

  const auto pack = bench_pack();
  std::printf("%zu asset objects (%.1f MB) over %s, every file verified, median of %d interleaved runs\n", kObjects,
              static_cast<double>(total_bytes(pack)) / 1e6, label.c_str(), runs);
  std::printf("load average before: %s, after: %s\n", load_before.c_str(), load_after.c_str());
  std::printf("%9s %12s %12s %16s %22s %14s\n", "latency", "archives s", "one-by-one s", "archives/1-by-1",
              "stage s (extraction)", "curl archives");
  for (int latency : latencies) {
    const Figures& f = figures[latency];
    const double a = median(f.archives), o = median(f.one_by_one);
    std::printf("%7d ms %12.3f %12.3f %16.2f %13.3f (%.3f) %14.3f\n", latency, a, o, a / o, median(f.stage),
                median(f.extraction), median(f.curl));
  }
  // Over a rate-limited link both roads move the same bytes at the same pace;
  // the target is about what requests cost.
  if (figures.count(20) && label == kPlainLoopback) {
    const double ratio = median(figures[20].archives) / median(figures[20].one_by_one);
    std::printf("target at 20 ms (archives at most 0.5x one-by-one): %s\n", ratio <= 0.5 ? "met" : "NOT met");
  }
  return 0;
}
