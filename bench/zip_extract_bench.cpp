// Extracting and verifying an asset-shard archive of about 4,000 objects and
// 90 MB, stored and for deflate, Zstandard and XZ, against `bsdtar -xf` of
// the same archive (which checks the CRC-32 only). Prints both times and the
// ratio. The target holds for the compressed methods; a stored archive leaves
// nothing to decode, so there the SHA-256 of every byte (about 50 ms for
// 86 MB) is most of the difference.
// Usage: zip_extract_bench WORK_DIR [runs]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "packs/shard_extract.hpp"
#include "packs/zip/zip_reader.hpp"
#include "support/zip_writer.hpp"

extern char** environ;

namespace fs = std::filesystem;
using vm::packs::PackFile;
using vm::test::ByteVec;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kObjects = 4000;
constexpr std::uint64_t kTotalBytes = 86'000'000;  // leaves room for headers under 90,000,000

// Asset objects are mostly sounds and images (incompressible) plus JSON and
// language files (text); sizes vary from a few hundred bytes to a megabyte.
struct Objects {
  std::vector<std::string> paths;
  std::vector<ByteVec> data;
};

Objects make_objects() {
  Objects o;
  ByteVec r = vm::test::random_bytes(kObjects * 2, 99);
  std::vector<double> weight(kObjects);
  double sum = 0;
  for (std::size_t i = 0; i < kObjects; ++i) {
    double w = 0.05 + (r[2 * i] / 255.0) * (r[2 * i] / 255.0) * 3.0;
    if (i % 97 == 0) w *= 12;  // a few large sounds
    weight[i] = w;
    sum += w;
  }
  for (std::size_t i = 0; i < kObjects; ++i) {
    auto size = static_cast<std::size_t>(weight[i] / sum * kTotalBytes);
    bool text = r[2 * i + 1] % 10 < 3;
    ByteVec bytes = text ? vm::test::text_bytes(size, i) : vm::test::random_bytes(size, i + 7);
    std::string hash = vm::sha256_hex(bytes).substr(0, 40);
    o.paths.push_back("assets/objects/" + hash.substr(0, 2) + "/" + hash);
    o.data.push_back(std::move(bytes));
  }
  return o;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int run_bsdtar(const fs::path& archive, const fs::path& dir) {
  std::string a = archive.string(), d = dir.string();
  const char* argv[] = {"bsdtar", "-xf", a.c_str(), "-C", d.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_DIR [runs]\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::create_directories(work);

  Objects objects = make_objects();
  std::vector<PackFile> files;
  std::vector<vm::test::ZipTestEntry> entries;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kObjects; ++i) {
    PackFile f;
    f.id = objects.paths[i];
    f.pack_id = "bench";
    f.path = objects.paths[i];
    f.file_type = "asset";
    f.sha256 = vm::sha256_hex(objects.data[i]);
    f.size = objects.data[i].size();
    total += f.size;
    files.push_back(std::move(f));
  }
  std::printf("%zu objects, %.1f MB uncompressed, best of %d runs\n", kObjects, total / 1e6, runs);
  std::printf("%-8s %10s %10s %10s %10s\n", "method", "archive", "ours s", "bsdtar s", "bsdtar/ours");

  bool all_fast = true;
  for (std::uint16_t method : {vm::packs::kZipStored, vm::packs::kZipDeflate, vm::packs::kZipZstd, vm::packs::kZipXz}) {
    entries.clear();
    for (std::size_t i = 0; i < kObjects; ++i) {
      entries.push_back({.name = objects.paths[i], .data = objects.data[i], .method = method});
    }
    const fs::path archive = work / ("shard-" + std::to_string(method) + ".zip");
    ByteVec zip = vm::test::build_zip(entries);
    vm::test::write_file(archive, zip);

    double ours = 1e9, theirs = 1e9;
    for (int r = 0; r < runs; ++r) {
      fs::path a = work / "ours", b = work / "bsdtar";
      fs::remove_all(a);
      fs::remove_all(b);
      fs::create_directories(a);
      fs::create_directories(b);

      auto t = Clock::now();
      auto got = vm::packs::extract_asset_shard_archive(a, archive, files, files);
      double s = seconds_since(t);
      if (!got || got->size() != files.size()) {
        std::fprintf(stderr, "extraction failed: %s\n", got ? "wrong count" : got.error().c_str());
        return 1;
      }
      ours = std::min(ours, s);

      t = Clock::now();
      int rc = run_bsdtar(archive, b);
      s = seconds_since(t);
      if (rc != 0) {
        std::fprintf(stderr, "bsdtar failed (%d) for method %u\n", rc, method);
        return 1;
      }
      theirs = std::min(theirs, s);
    }
    const char* name = method == vm::packs::kZipStored    ? "stored"
                       : method == vm::packs::kZipDeflate ? "deflate"
                       : method == vm::packs::kZipZstd    ? "zstd"
                                                          : "xz";
    std::printf("%-8s %8.1fMB %10.3f %10.3f %10.2fx\n", name, zip.size() / 1e6, ours, theirs, theirs / ours);
    if (method != vm::packs::kZipStored && theirs / ours < 1.0) all_fast = false;
  }
  fs::remove_all(work / "ours");
  fs::remove_all(work / "bsdtar");
  std::printf("target (at least 1.0x bsdtar for every compressed method): %s\n", all_fast ? "met" : "NOT met");
  return 0;
}
