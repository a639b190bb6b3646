// The fast road and the cache, each against what it spares or against
// standard tools doing the same checks:
//   1. a no-op sync of a 5,000-file pack whose manifest is unchanged, against
//      `stat` over every file plus `openssl dgst -sha256` over its strict
//      files (target: no file request, at most 1.5x the tools' time);
//   2. the same on a 40,000-file tree, against `find DIR -newer REF` (which
//      looks at every file once) plus `sha256sum` of the strict files
//      (target: at most 2x);
//   3. on that tree, the full road after a manifest change (one plain file
//      changed) with the ".manifest_cache.json" of the last sync, against the
//      same road with the cache removed first: the cache spares the reading of
//      every plain file and must never cost more than that (target <= 1).
// Runs are interleaved, the best of each compared (wall and processor time). The manifests are served
// as stored texts (see StoredManifests). Give the machine's load (uptime)
// with the figures.
// Usage: sync_noop_bench [runs]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "devservice/dev_service.hpp"
#include "packs/install_layout.hpp"
#include "packs_bench_pack.hpp"
#include "packs_bench_util.hpp"

using namespace vm;
namespace fs = std::filesystem;

namespace {

struct Shape {
  int assets, mods, libraries, plain;
};

// Files served from a map by id (the fake service's own file route looks each
// one up in a list, which grows with the square of a large pack).
class FileBodies {
 public:
  explicit FileBodies(devservice::DevService& service) : base_(service.base(devservice::Side::Primary)) {
    service.route("GET", "/bench-files/{id}", [bodies = bodies_, mu = mu_](const devservice::Request& request) {
      std::lock_guard lock(*mu);
      auto it = bodies->find(request.params.at("id"));
      if (it == bodies->end()) return devservice::Reply::detail(404, "File not found");
      return devservice::Reply::shared(200, "application/octet-stream", it->second);
    });
  }
  // A manifest entry for the content, served by this route.
  devservice::PackFileSpec file(const std::string& id, const std::string& path, std::string content) {
    devservice::PackFileSpec f{id, path, {}};
    f.sha256_text = sha256_hex(content);
    f.size_value = content.size();
    f.download_url = base_ + "/bench-files/" + id;
    std::lock_guard lock(*mu_);
    (*bodies_)[id] = std::make_shared<const std::string>(std::move(content));
    return f;
  }

 private:
  using Map = std::unordered_map<std::string, std::shared_ptr<const std::string>>;
  std::string base_;
  std::shared_ptr<Map> bodies_ = std::make_shared<Map>();
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
};

// The manifests as texts built once per version. The fake service builds a
// manifest's JSON afresh for every request, which on 40,000 files costs it
// more than the whole no-op sync costs the launcher; a real service answers
// from what it has stored.
class StoredManifests {
 public:
  explicit StoredManifests(devservice::DevService& service) : service_(service) {
    service.route("GET", "/packs/{pack_id}", [texts = texts_, mu = mu_](const devservice::Request& request) {
      std::lock_guard lock(*mu);
      auto it = texts->find(request.params.at("pack_id"));
      if (it == texts->end()) return devservice::Reply::detail(404, "Pack not found");
      return devservice::Reply::shared(200, "application/json", it->second);
    });
  }
  void put(const devservice::PackSpec& pack) {
    auto text = std::make_shared<const std::string>(dump_compact(devservice::pack_manifest_json(service_, pack)));
    std::lock_guard lock(*mu_);
    (*texts_)[pack.id] = std::move(text);
  }

 private:
  using Map = std::unordered_map<std::string, std::shared_ptr<const std::string>>;
  devservice::DevService& service_;
  std::shared_ptr<Map> texts_ = std::make_shared<Map>();
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
};

// Asset objects (1-4 KiB), mods (20-60 KiB) and libraries (100 KiB), both
// strict, and plain config files (1 KiB). `version` changes one plain file.
devservice::PackSpec tree_pack(const std::string& id, const Shape& shape, FileBodies& bodies, int version) {
  devservice::PackSpec pack;
  pack.id = id;
  std::uint64_t seed = 1;
  auto add = [&](const std::string& path, std::size_t size) {
    std::string content = bench::make_content(size, seed);
    std::string file_id = fmt::format("{}-{}", id, seed);
    if (seed == 1) {
      content += fmt::format("v{}", version);
      file_id += fmt::format("-v{}", version);
    }
    pack.files.push_back(bodies.file(file_id, path, std::move(content)));
    ++seed;
  };
  for (int i = 0; i < shape.plain; ++i) add(fmt::format("config/c{}/c{}.cfg", i % 64, i), 1024);
  for (int i = 0; i < shape.assets; ++i) add(fmt::format("assets/objects/{:02x}/a{}", i % 256, i), 1024 + (i % 4) * 1024);
  for (int i = 0; i < shape.mods; ++i) add(fmt::format("mods/m{}.jar", i), 20 * 1024 + (i % 5) * 10 * 1024);
  for (int i = 0; i < shape.libraries; ++i) add(fmt::format("libraries/l{}/lib.jar", i), 100 * 1024);
  return pack;
}

struct Tree {
  std::vector<std::string> all, strict;
};

Tree tree_paths(const devservice::PackSpec& pack, const fs::path& instance) {
  Tree out;
  for (const auto& f : pack.files) {
    out.all.push_back((instance / f.path).string());
    if (f.path.starts_with("mods/") || f.path.starts_with("libraries/")) out.strict.push_back(out.all.back());
  }
  return out;
}

void sync_or_exit(bench::BenchLauncher& launcher, const std::string& id, const char* what) {
  launcher.clear_events();
  if (auto done = launcher.sync(id); !done) {
    std::fprintf(stderr, "%s sync failed: %s\n", what, done.error().c_str());
    std::exit(1);
  }
}

double timed_sync(bench::BenchLauncher& launcher, const std::string& id, const char* what) {
  auto start = std::chrono::steady_clock::now();
  sync_or_exit(launcher, id, what);
  return bench::seconds_since(start);
}

std::size_t file_requests(devservice::DevService& service) {
  std::size_t n = 0;
  for (const auto& r : service.requests())
    if (r.path.starts_with("/pack-files/") || r.path.starts_with("/bench-files/")) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  devservice::Options options;
  devservice::DevService service(options);
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  FileBodies bodies(service);
  StoredManifests manifests(service);
  bench::BenchLauncher launcher(service.bases());

  // 1. 5,000 files against stat + openssl dgst.
  {
    auto pack = tree_pack("bench-noop", Shape{3500, 1000, 300, 200}, bodies, 0);
    const Tree tree = tree_paths(pack, launcher.instances() / pack.id);
    manifests.put(pack);
    sync_or_exit(launcher, pack.id, "first");
    bench::warm(tree.all);
    double best_ours = 1e9, best_tools = 1e9;
    for (int run = 0; run < runs; ++run) {
      service.clear_requests();
      best_ours = std::min(best_ours, timed_sync(launcher, pack.id, "no-op"));
      if (std::size_t n = file_requests(service); n != 0) {
        std::fprintf(stderr, "the no-op sync requested %zu files\n", n);
        return 1;
      }
      double st = bench::time_tool_over({"stat", "--"}, tree.all);
      double dg = bench::time_tool_over({"openssl", "dgst", "-sha256"}, tree.strict);
      if (st < 0 || dg < 0) {
        std::fprintf(stderr, "stat or openssl failed\n");
        return 1;
      }
      best_tools = std::min(best_tools, st + dg);
    }
    std::printf("no-op sync of %zu files (%zu strict): ours %.3f s, stat + openssl dgst %.3f s, no file request\n",
                tree.all.size(), tree.strict.size(), best_ours, best_tools);
    std::printf("time ratio ours/tools: %.2f (target <= 1.50)\n", best_ours / best_tools);
    std::fflush(stdout);
    std::filesystem::remove_all(launcher.instances() / pack.id);
  }

  // 2. and 3. on 40,000 files.
  const std::string id = "bench-tree";
  const fs::path instance = launcher.instances() / id;
  std::vector<devservice::PackSpec> versions;
  for (int v = 0; v < 2; ++v) versions.push_back(tree_pack(id, Shape{34400, 1500, 100, 4000}, bodies, v));
  const Tree tree = tree_paths(versions[0], instance);
  manifests.put(versions[0]);
  sync_or_exit(launcher, id, "first");
  bench::warm(tree.all);
  const std::string reference = (instance / packs::kManifestHashFile).string();

  double best_noop = 1e9, best_tools = 1e9;
  std::vector<double> cached, uncached, cached_cpu, uncached_cpu;
  int version = 0;
  for (int run = 0; run < runs; ++run) {
    service.clear_requests();
    best_noop = std::min(best_noop, timed_sync(launcher, id, "no-op"));
    if (std::size_t n = file_requests(service); n != 0) {
      std::fprintf(stderr, "the no-op sync requested %zu files\n", n);
      return 1;
    }
    double found = bench::time_tool({"find", instance.string(), "-newer", reference});
    double summed = bench::time_tool_over({"sha256sum", "--"}, tree.strict);
    if (found < 0 || summed < 0) {
      std::fprintf(stderr, "find or sha256sum failed\n");
      return 1;
    }
    best_tools = std::min(best_tools, found + summed);

    // The manifest changes (one plain file) on every full road, so each run
    // fetches that one file and checks every other.
    // Each road goes first every other run, so that neither always follows
    // the same work.
    for (bool with_cache : {run % 2 == 0, run % 2 != 0}) {
      version ^= 1;
      manifests.put(versions[static_cast<std::size_t>(version)]);
      if (!with_cache) std::filesystem::remove(instance / packs::kManifestCacheFile);
      service.clear_requests();
      const double cpu = bench::cpu_seconds(RUSAGE_THREAD);
      (with_cache ? cached : uncached).push_back(timed_sync(launcher, id, with_cache ? "cached" : "uncached"));
      (with_cache ? cached_cpu : uncached_cpu).push_back(bench::cpu_seconds(RUSAGE_THREAD) - cpu);
      if (std::size_t n = file_requests(service); n != 1) {
        std::fprintf(stderr, "the full road requested %zu files, not 1\n", n);
        return 1;
      }
    }
  }
  std::printf("no-op sync of %zu files (%zu strict): ours %.3f s, find -newer + sha256sum %.3f s, no file request\n",
              tree.all.size(), tree.strict.size(), best_noop, best_tools);
  std::printf("time ratio ours/tools: %.2f (target <= 2.00)\n", best_noop / best_tools);
  // Each full road ends with a flush of every file, which on a busy disk
  // varies by more than the cache spares: the best runs are compared.
  const double with = *std::min_element(cached.begin(), cached.end());
  const double without = *std::min_element(uncached.begin(), uncached.end());
  std::printf("full road after a manifest change (best of %d; medians %.3f / %.3f s): with the cache %.3f s, "
              "without %.3f s\n", runs, bench::median(cached), bench::median(uncached), with, without);
  std::printf("time ratio cache/no cache: %.2f (target <= 1.00)\n", with / without);
  // The processor time of the thread the sync runs on (reading the manifest,
  // the cache, the files it checks; not the flush, which other threads do)
  // does not wait for the disk, so it shows the cache's own cost on a busy
  // machine.
  const double with_cpu = *std::min_element(cached_cpu.begin(), cached_cpu.end());
  const double without_cpu = *std::min_element(uncached_cpu.begin(), uncached_cpu.end());
  std::printf("processor time of the sync's thread (best): with the cache %.3f s, without %.3f s, ratio %.2f (target <= 1.00)\n", with_cpu,
              without_cpu, with_cpu / without_cpu);
  service.stop();
  return 0;
}
