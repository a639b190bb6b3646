// How a sync's cost grows with the number of files: packs of 1,000, 10,000
// and 100,000 tiny plain files (not strict, not asset objects, so the full
// road needs the cache or a hash for each), each synced on both roads:
//   fresh      an empty instance folder, every file downloaded;
//   changed    the manifest changed (one file), everything else on disk: the
//              full road with the cache of the last sync;
//   no cache   the same, with the cache removed first, so every plain file
//              is hashed again (what an unreadable cache costs);
//   no-op      the fast road, nothing to do.
// Target: every road linear, 100k files at most 12x the cost of 10k; the
// cache read back at every size (changed never slower than no cache).
// The files are served from a map by id (the fake service's own file route
// looks each one up in a list, which would grow with the square itself).
// Usage: sync_scale_bench [sizes...]   (default 1000 10000 100000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "devservice/dev_service.hpp"
#include "packs/install_layout.hpp"
#include "packs_bench_pack.hpp"
#include "packs_bench_util.hpp"

using namespace vm;

namespace {

using Bodies = std::unordered_map<std::string, std::shared_ptr<const std::string>>;

devservice::PackSpec scale_pack(const std::string& id, std::size_t n, const std::string& base, Bodies& bodies,
                                const std::string& salt) {
  devservice::PackSpec pack;
  pack.id = id;
  pack.files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // One file changes with the salt: a new manifest, the same files else.
    std::string content = fmt::format("{}:{}:{}", id, i, i == 0 ? salt : std::string());
    content.resize(64, '.');
    const std::string file_id = fmt::format("{}-{}{}", id, i, i == 0 ? salt : std::string());
    devservice::PackFileSpec f{file_id, fmt::format("resources/{:02x}/f{}", i % 256, i), {}};
    f.sha256_text = sha256_hex(content);
    f.size_value = content.size();
    f.download_url = base + "/bench-files/" + file_id;
    bodies.emplace(file_id, std::make_shared<const std::string>(std::move(content)));
    pack.files.push_back(std::move(f));
  }
  return pack;
}

struct Cost {
  double wall = 0, cpu = 0;  // seconds; the processor time of the whole process (the service's included)
};
struct Row {
  Cost fresh, changed, no_cache, noop;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atol(argv[i])));
  if (sizes.empty()) sizes = {1000, 10000, 100000};

  devservice::DevService service;
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto bodies = std::make_shared<Bodies>();
  auto bodies_mu = std::make_shared<std::mutex>();
  service.route("GET", "/bench-files/{id}", [bodies, bodies_mu](const devservice::Request& request) {
    std::lock_guard lock(*bodies_mu);
    auto it = bodies->find(request.params.at("id"));
    if (it == bodies->end()) return devservice::Reply::detail(404, "File not found");
    return devservice::Reply::shared(200, "application/octet-stream", it->second);
  });
  const std::string base = service.base(devservice::Side::Primary);
  bench::BenchLauncher launcher(service.bases());

  std::map<std::size_t, Row> rows;
  for (std::size_t n : sizes) {
    const std::string id = fmt::format("scale-{}", n);
    auto put = [&](const std::string& salt) {
      Bodies fresh;
      auto pack = scale_pack(id, n, base, fresh, salt);
      {
        std::lock_guard lock(*bodies_mu);
        for (auto& [k, v] : fresh) (*bodies)[k] = std::move(v);
      }
      service.state<devservice::PacksState>().put_pack(std::move(pack));
    };
    auto timed = [&](const char* what) {
      launcher.clear_events();
      const double cpu = bench::cpu_seconds(RUSAGE_SELF);
      auto start = std::chrono::steady_clock::now();
      if (auto done = launcher.sync(id); !done) {
        std::fprintf(stderr, "%s sync of %zu files failed: %s\n", what, n, done.error().c_str());
        std::exit(1);
      }
      return Cost{bench::seconds_since(start), bench::cpu_seconds(RUSAGE_SELF) - cpu};
    };
    const auto instance = launcher.instances() / id;
    std::filesystem::remove_all(instance);
    Row row;
    put("a");
    row.fresh = timed("fresh");
    put("b");
    row.changed = timed("changed");
    put("c");
    std::filesystem::remove(instance / packs::kManifestCacheFile);
    row.no_cache = timed("no cache");
    row.noop = timed("no-op");
    rows[n] = row;
    std::printf("%7zu files (wall / CPU s): fresh %.3f / %.3f, changed (cache) %.3f / %.3f, changed (no cache) "
                "%.3f / %.3f, no-op %.3f / %.3f\n",
                n, row.fresh.wall, row.fresh.cpu, row.changed.wall, row.changed.cpu, row.no_cache.wall,
                row.no_cache.cpu, row.noop.wall, row.noop.cpu);
    std::fflush(stdout);
    std::filesystem::remove_all(instance);
    service.clear_requests();
  }
  if (rows.count(10000) && rows.count(100000)) {
    const Row& a = rows[10000];
    const Row& b = rows[100000];
    for (auto [what, get] : {std::pair{"wall", &Cost::wall}, std::pair{"CPU", &Cost::cpu}})
      std::printf("100k/10k %s: fresh %.1f, changed (cache) %.1f, changed (no cache) %.1f, no-op %.1f (target <= 12)\n",
                  what, b.fresh.*get / a.fresh.*get, b.changed.*get / a.changed.*get,
                  b.no_cache.*get / a.no_cache.*get, b.noop.*get / a.noop.*get);
  }
  for (const auto& [n, row] : rows)
    std::printf("%7zu files: the cached full road takes %.2f x the time of the uncached one (target <= 1)\n", n,
                row.changed.wall / row.no_cache.wall);
  service.stop();
  return 0;
}
