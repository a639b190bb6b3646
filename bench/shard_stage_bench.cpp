// The asset-archive stage against fetching the same asset objects one by
// one, 16 at a time: 4,000 objects (about 80 MB) from the loopback fake
// service, which serves them both as files and as two grouped archives. Both
// roads verify every file; both times are reported, best of the runs. The
// service runs in a child process so that each side's work is its own.
// Usage: shard_stage_bench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// The child: serves the pack and its archives until the parent closes `hold`.
[[noreturn]] void serve(int ports_fd, int hold_fd) {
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
  std::string bases =
      fmt::format("{}\n{}\n", service.base(devservice::Side::Primary), service.base(devservice::Side::Mirror));
  if (::write(ports_fd, bases.data(), bases.size()) < 0) std::_Exit(1);
  ::close(ports_fd);
  char c;
  while (::read(hold_fd, &c, 1) > 0) {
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
          return got;
        };
        auto start = std::chrono::steady_clock::now();
        packs::install_asset_shards(ctx, hooks);
        stage_seconds_ = bench::seconds_since(start);
      };
    }
    extract_seconds_ = stage_seconds_ = 0;
    return packs::download_pack(app(), deps_, kPackId, {});
  }
  double stage_seconds() const { return stage_seconds_; }
  double extract_seconds() const { return extract_seconds_; }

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
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  int ports[2], hold[2];
  if (::pipe(ports) != 0 || ::pipe(hold) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ports[0]);
    ::close(hold[1]);
    serve(ports[1], hold[0]);
  }
  ::close(ports[1]);
  ::close(hold[0]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(ports[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  auto nl = text.find('\n');
  if (nl == std::string::npos) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  std::vector<std::string> bases{text.substr(0, nl), text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1)};

  int rc = 0;
  {
    Launcher launcher(bases);
    double best_shards = 1e9, best_single = 1e9, best_stage = 0, best_extract = 0;
    for (int run = 0; run < runs && rc == 0; ++run) {
      for (bool with_shards : {true, false}) {
        std::filesystem::remove_all(launcher.instances());
        auto start = std::chrono::steady_clock::now();
        if (auto done = launcher.sync(with_shards); !done) {
          std::fprintf(stderr, "sync failed: %s\n", done.error().c_str());
          rc = 1;
          break;
        }
        double took = bench::seconds_since(start);
        if (!with_shards) {
          best_single = std::min(best_single, took);
        } else if (took < best_shards) {
          best_shards = took;
          best_stage = launcher.stage_seconds();
          best_extract = launcher.extract_seconds();
        }
      }
    }
    if (rc == 0) {
      const auto pack = bench_pack();
      std::printf("%zu asset objects (%.1f MB), every file verified, best of %d:\n", kObjects,
                  static_cast<double>(total_bytes(pack)) / 1e6, runs);
      std::printf("  sync with the shard stage (%u archives, one after another): %.3f s\n", kParts, best_shards);
      std::printf("    of which the stage %.3f s: downloads %.3f s, extraction %.3f s\n", best_stage,
                  best_stage - best_extract, best_extract);
      std::printf("  sync fetching them one by one, 16 at a time:               %.3f s\n", best_single);
      std::printf("time ratio one-by-one/shards: %.2f\n", best_single / best_shards);
    }
  }
  ::close(hold[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return rc;
}
