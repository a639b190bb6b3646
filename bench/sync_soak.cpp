// Soak of the download path: many full syncs of a pack shaped like the
// benchmark pack (many small files, a few large ones) from the loopback fake
// service, with per-file faults mixed in: some files fail once and are
// retried, and some runs have a file that always fails, so the run cancels
// the downloads still going. Meant to run under the sanitizers
// (bench/sync_soak.sh); any sanitizer report ends the process.
// Usage: sync_soak [syncs] [small files] [seed]
#include <cstdio>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "devservice/dev_service.hpp"
#include "packs_bench_pack.hpp"
#include "packs_bench_util.hpp"

using namespace vm;

namespace {

constexpr std::size_t kLargeFile = 2u * 1024 * 1024;
constexpr int kLargeFiles = 4;

devservice::PackSpec soak_pack(int small_files) {
  devservice::PackSpec pack;
  pack.id = "soak";
  for (int i = 0; i < small_files; ++i) {
    std::size_t size = 1024 + static_cast<std::size_t>(i % 16) * 1024;
    pack.files.push_back(devservice::PackFileSpec{fmt::format("s{}", i),
                                                  fmt::format("assets/objects/{}/s{}", i % 256, i),
                                                  bench::make_content(size, static_cast<std::uint64_t>(i))});
  }
  for (int i = 0; i < kLargeFiles; ++i)
    pack.files.push_back(devservice::PackFileSpec{fmt::format("b{}", i), fmt::format("mods/big{}.jar", i),
                                                  bench::make_content(kLargeFile, 10000u + static_cast<unsigned>(i))});
  return pack;
}

}  // namespace

int main(int argc, char** argv) {
  const int syncs = argc > 1 ? std::atoi(argv[1]) : 200;
  const int small_files = argc > 2 ? std::atoi(argv[2]) : 300;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u;

  devservice::DevService service;
  const devservice::PackSpec pack = soak_pack(small_files);
  service.state<devservice::PacksState>().put_pack(pack);
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  bench::BenchLauncher launcher({service.base(devservice::Side::Primary), service.base(devservice::Side::Mirror)});
  bench::NoSleep no_wait;
  launcher.deps().download.waiter = &no_wait;

  using devservice::FileFault;
  const FileFault once[] = {FileFault::ResetMidBody, FileFault::ShortBody, FileFault::ExtraByte,
                            FileFault::WrongContent, FileFault::NotFound,  FileFault::ServerError};
  std::mt19937 rng(seed);
  int ok = 0, failed = 0, wrong = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int run = 0; run < syncs; ++run) {
    std::filesystem::remove_all(launcher.instances());
    service.clear_scripts();
    const bool doomed = run % 5 == 4;  // one run in five has a file that never arrives
    for (int k = 0; k < 8; ++k) {
      const auto& f = pack.files[rng() % pack.files.size()];
      devservice::script_file_fault(service, pack.id, f.id, once[rng() % std::size(once)], 1);
    }
    if (doomed) {
      const auto& f = pack.files[rng() % pack.files.size()];
      devservice::script_file_fault(service, pack.id, f.id, FileFault::NotFound, devservice::DevService::kAlways);
    }
    Status r = launcher.sync(pack.id);
    if (r.ok() == !doomed) {
      (r.ok() ? ok : failed) += 1;
    } else {
      ++wrong;
      std::fprintf(stderr, "run %d: unexpected %s\n", run, r.ok() ? "success" : r.error().c_str());
    }
  }
  service.stop();
  std::printf("%d syncs (%d files each, %d faults per run): %d completed, %d failed as scripted, %d unexpected, %.1f s\n",
              syncs, static_cast<int>(pack.files.size()), 8, ok, failed, wrong, bench::seconds_since(start));
  return wrong == 0 ? 0 : 1;
}
