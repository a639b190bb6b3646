// A full download of 2,000 small files and 20 files of 20 MiB from the
// loopback fake service, 16 at a time and every file verified, against
// `curl --parallel --parallel-max 16` fetching the same list, and against
// curl followed by `sync -f` (the launcher's files are durable when it
// answers). The runs are interleaved; medians. The service runs in a child
// process, so the launcher's peak memory is its own.
// Targets: at most 1.1x curl's wall time and 0.9x curl + sync -f; peak
// memory flat in file size. With "small": 20,000 files of 4 to 12 KiB and no
// large ones instead (target 1.2x curl).
// Usage: download_full_bench <work dir> [runs] [small]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "devservice/dev_service.hpp"
#include "packs/pack_api.hpp"
#include "packs_bench_pack.hpp"
#include "packs_bench_util.hpp"

using namespace vm;

namespace {

constexpr std::size_t kBigFile = 20u * 1024 * 1024;

// The pack's files as the service stores them: kept once, served without a
// copy. The fake service's own file route copies each body under its lock,
// and computes every digest for every manifest; a real service does neither,
// and that cost would fall into the launcher's timed run alone.
struct BenchFiles {
  devservice::PackSpec pack;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> bodies;
};

BenchFiles bench_files(const std::string& base, bool small_only) {
  BenchFiles out;
  out.pack.id = "bench-full";
  auto add = [&](std::string id, std::string path, std::string content) {
    devservice::PackFileSpec f{id, std::move(path), {}};
    f.sha256_text = sha256_hex(content);
    f.size_value = content.size();
    f.download_url = base + "/bench-files/" + id;
    out.bodies.emplace(id, std::make_shared<const std::string>(std::move(content)));
    out.pack.files.push_back(std::move(f));
  };
  if (small_only) {
    for (int i = 0; i < 20000; ++i)
      add(fmt::format("s{}", i), fmt::format("assets/objects/{:02x}/s{}", i % 256, i),
          bench::make_content(4096 + static_cast<std::size_t>(i % 9) * 1024, static_cast<std::uint64_t>(i)));
    return out;
  }
  for (int i = 0; i < 2000; ++i) {
    std::size_t size = 1024 + static_cast<std::size_t>(i % 16) * 1024;
    add(fmt::format("s{}", i), fmt::format("assets/objects/{}/s{}", i % 256, i),
        bench::make_content(size, static_cast<std::uint64_t>(i)));
  }
  for (int i = 0; i < 20; ++i)
    add(fmt::format("b{}", i), fmt::format("mods/big{}.jar", i),
        bench::make_content(kBigFile, 10000u + static_cast<unsigned>(i)));
  return out;
}

// The child: serves the pack until the parent closes its end of `hold`.
[[noreturn]] void serve(int ports_fd, int hold_fd, bool small_only) {
  devservice::DevService service;
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::_Exit(1);
  }
  auto files = std::make_shared<BenchFiles>(bench_files(service.base(devservice::Side::Primary), small_only));
  service.state<devservice::PacksState>().put_pack(files->pack);
  service.route("GET", "/bench-files/{id}", [files](const devservice::Request& request) {
    auto it = files->bodies.find(request.params.at("id"));
    if (it == files->bodies.end()) return devservice::Reply::detail(404, "File not found");
    return devservice::Reply::shared(200, "application/octet-stream", it->second);
  });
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <work dir> [runs]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool small_only = argc > 3 && std::string(argv[3]) == "small";
  int ports[2], hold[2];
  if (::pipe(ports) != 0 || ::pipe(hold) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ports[0]);
    ::close(hold[1]);
    serve(ports[1], hold[0], small_only);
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
    bench::BenchLauncher launcher(bases);
    auto manifest = packs::fetch_pack_manifest(launcher.app(), "bench-full");
    if (!manifest) {
      std::fprintf(stderr, "%s\n", manifest.error().c_str());
      return 1;
    }
    const auto curl_dir = work / "curl";
    const auto config = work / "curl.cfg";
    {
      std::ofstream cfg(config);
      for (const auto& f : manifest->files)
        cfg << fmt::format("url = \"{}\"\noutput = \"{}\"\n", f.download_url, (curl_dir / f.path).string());
    }
    // Interleaved: one launcher run, one curl run, one flush of curl's files,
    // so the machine's load meets both sides alike; medians of each.
    std::vector<double> ours, curl, curl_synced, rss;
    for (int run = 0; run < runs && rc == 0; ++run) {
      std::filesystem::remove_all(launcher.instances());
      launcher.clear_events();
      bench::reset_peak_rss();
      const double cpu_before = bench::cpu_seconds(RUSAGE_SELF);
      auto start = std::chrono::steady_clock::now();
      if (auto done = launcher.sync("bench-full"); !done) {
        std::fprintf(stderr, "sync failed: %s\n", done.error().c_str());
        rc = 1;
        break;
      }
      ours.push_back(bench::seconds_since(start));
      const double cpu_ours = bench::cpu_seconds(RUSAGE_SELF) - cpu_before;
      rss.push_back(bench::peak_rss_mib());
      std::filesystem::remove_all(curl_dir);
      const double curl_cpu_before = bench::cpu_seconds(RUSAGE_CHILDREN);
      double t = bench::time_tool({"curl", "--silent", "--fail", "--create-dirs", "--parallel", "--parallel-max", "16",
                                   "--config", config.string()});
      if (t < 0) {
        std::fprintf(stderr, "curl failed\n");
        rc = 1;
        break;
      }
      curl.push_back(t);
      const double cpu_curl = bench::cpu_seconds(RUSAGE_CHILDREN) - curl_cpu_before;
      // The sync makes its files durable before it records them; curl does not.
      double flush = bench::time_tool({"sync", "--file-system", curl_dir.string()});
      if (flush >= 0) curl_synced.push_back(t + flush);
      std::printf("run %d: ours %.3f s, curl %.3f s, curl + sync -f %.3f s, peak RSS %.0f MiB, CPU ours %.2f s, "
                  "curl %.2f s\n",
                  run + 1, ours.back(), t, t + flush, rss.back(), cpu_ours, cpu_curl);
      std::fflush(stdout);
    }
    if (rc == 0) {
      const double m_ours = bench::median(ours), m_curl = bench::median(curl), m_synced = bench::median(curl_synced);
      std::uint64_t bytes = 0;
      for (const auto& f : manifest->files) bytes += f.size;
      std::printf("full download of %zu files (%.0f MiB), 16 at a time, %d runs, medians: ours %.3f s (verified, "
                  "durable), curl %.3f s, curl + sync -f %.3f s\n",
                  manifest->files.size(), static_cast<double>(bytes) / (1024.0 * 1024.0), runs, m_ours, m_curl,
                  m_synced);
      std::printf("time ratio ours/curl: %.2f (target <= %s)\n", m_ours / m_curl, small_only ? "1.20" : "1.10");
      std::printf("time ratio ours/(curl + sync -f): %.2f (target <= 0.90)\n", m_ours / m_synced);
      std::printf("launcher peak RSS per run: median %.0f MiB, largest %.0f MiB (largest file %zu MiB; flat means far "
                  "below 16 x file size)\n",
                  bench::median(rss), *std::max_element(rss.begin(), rss.end()), kBigFile / (1024 * 1024));
    }
  }
  ::close(hold[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return rc;
}
