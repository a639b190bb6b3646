// A no-op synchronisation of a 5,000-file pack whose manifest is unchanged,
// against `stat` over every file plus `openssl dgst -sha256` over its strict
// files. Target: no file request, at most 1.5x the tools' time.
// Usage: sync_noop_bench [runs]
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "devservice/dev_service.hpp"
#include "packs_bench_pack.hpp"
#include "packs_bench_util.hpp"

using namespace vm;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  devservice::Options options;
  devservice::DevService service(options);
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  devservice::PackSpec pack;
  pack.id = "bench-noop";
  std::uint64_t seed = 1;
  auto add = [&](const std::string& path, std::size_t size) {
    pack.files.push_back(devservice::PackFileSpec{fmt::format("f{}", seed), path, bench::make_content(size, seed)});
    ++seed;
  };
  for (int i = 0; i < 3500; ++i) add(fmt::format("assets/objects/{}/a{}", i % 256, i), 1024 + (i % 4) * 1024);
  for (int i = 0; i < 1000; ++i) add(fmt::format("mods/m{}.jar", i), 20 * 1024 + (i % 5) * 10 * 1024);
  for (int i = 0; i < 300; ++i) add(fmt::format("libraries/l{}/lib.jar", i), 100 * 1024);
  for (int i = 0; i < 200; ++i) add(fmt::format("config/c{}.cfg", i), 1024);
  service.state<devservice::PacksState>().put_pack(pack);

  bench::BenchLauncher launcher(service.bases());
  if (auto first = launcher.sync(pack.id); !first) {
    std::fprintf(stderr, "first sync failed: %s\n", first.error().c_str());
    return 1;
  }
  const auto instance = launcher.instances() / pack.id;
  std::vector<std::string> all, strict;
  for (const auto& f : pack.files) {
    all.push_back((instance / f.path).string());
    if (f.path.starts_with("mods/") || f.path.starts_with("libraries/")) strict.push_back(all.back());
  }
  bench::warm(all);

  double best_ours = 1e9, best_tools = 1e9;
  for (int run = 0; run < runs; ++run) {
    service.clear_requests();
    auto start = std::chrono::steady_clock::now();
    if (auto again = launcher.sync(pack.id); !again) {
      std::fprintf(stderr, "no-op sync failed: %s\n", again.error().c_str());
      return 1;
    }
    best_ours = std::min(best_ours, bench::seconds_since(start));
    std::size_t file_requests = 0;
    for (const auto& r : service.requests())
      if (r.path.starts_with("/pack-files/")) ++file_requests;
    if (file_requests != 0) {
      std::fprintf(stderr, "the no-op sync requested %zu files\n", file_requests);
      return 1;
    }
    double st = bench::time_tool_over({"stat", "--"}, all);
    double dg = bench::time_tool_over({"openssl", "dgst", "-sha256"}, strict);
    if (st < 0 || dg < 0) {
      std::fprintf(stderr, "stat or openssl failed\n");
      return 1;
    }
    best_tools = std::min(best_tools, st + dg);
  }
  std::printf("no-op sync of %zu files (%zu strict): ours %.3f s, stat + openssl dgst %.3f s, no file request\n",
              all.size(), strict.size(), best_ours, best_tools);
  std::printf("time ratio ours/tools: %.2f (target <= 1.50)\n", best_ours / best_tools);
  return 0;
}
