// Hashing a pack's files (one core) against `openssl dgst -sha256` over the
// same files. Target: at least 0.9x openssl's throughput.
// Usage: packs_hash_bench <work dir> [total MiB] [files]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "packs_bench_util.hpp"
#include "packs/fingerprints.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <work dir> [total MiB] [files]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const std::size_t total_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  const std::size_t count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
  // Integer division drops the remainder: 1 MiB over 3 files gives 349525 bytes each and loses one
  // byte, so the MiB figure printed later is recomputed from each * count.
  const std::size_t each = total_mib * 1024 * 1024 / count;

  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    auto file = work / "files" / fmt::format("f{}.bin", i);
    vm::bench::write_file(file, vm::bench::make_content(each, i));
    paths.push_back(file.string());
  }
  vm::bench::warm(paths);

  // The fastest of three runs counts for each side, and the two alternate within a run so a
  // passing load is less likely to hit only one. 1e9 seconds just has to exceed any real time.
  double best_ours = 1e9, best_tool = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& p : paths) {
      if (!vm::packs::sha256_file_hex(p)) {
        std::fprintf(stderr, "cannot hash %s\n", p.c_str());
        return 1;
      }
    }
    best_ours = std::min(best_ours, vm::bench::seconds_since(start));
    // This time includes starting the openssl process, once per batch of up to 1000 paths.
    double tool = vm::bench::time_tool_over({"openssl", "dgst", "-sha256"}, paths);
    if (tool < 0) {
      std::fprintf(stderr, "openssl dgst failed\n");
      return 1;
    }
    best_tool = std::min(best_tool, tool);
  }
  const double mib = static_cast<double>(each * count) / (1024.0 * 1024.0);
  std::printf("hash %zu files, %.0f MiB: ours %.3f s (%.0f MiB/s), openssl dgst %.3f s (%.0f MiB/s)\n", count, mib,
              best_ours, mib / best_ours, best_tool, mib / best_tool);
  // Both sides hash the same bytes, so throughput is inverse to time: 2.0 s against openssl's 1.8
  // s prints 0.90. A missed target does not change the exit code.
  std::printf("throughput ratio ours/openssl: %.2f (target >= 0.90)\n", best_tool / best_ours);
  return 0;
}
