// Any bytes as an asset-shard archive, extracted into a scratch instance
// folder. Every entry the reader can decode is listed with its true size and
// SHA-256 and every other one is wanted, so the install path is reached.
// Whatever the archive holds, nothing may appear outside the instance folder,
// and a success must have installed exactly the wanted files.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "packs/shard_extract.hpp"
#include "packs/zip/zip_reader.hpp"

namespace fs = std::filesystem;
using namespace vm::packs;

namespace {

// Made once per process, removed at exit (kept alive for the exit handler).
const fs::path& scratch() {
  static const fs::path* dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "fuzz_shard_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    auto* path = new fs::path(tmpl);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return path;
  }();
  return *dir;
}

// Names and digests of the entries, read with a budget against bombs.
std::vector<PackFile> describe(const std::uint8_t* data, std::size_t size) {
  std::vector<PackFile> files;
  auto zip = ZipArchive::open_memory({data, size});
  if (!zip) return files;
  std::vector<std::uint8_t> buf(65536);
  std::uint64_t budget = 16u << 20;
  for (std::uint64_t i = 0; i < zip->entry_count() && i < 256; ++i) {
    auto entry = zip->open_entry(i);
    if (!entry || entry->info().folder) continue;
    vm::Sha256 hash;
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
      auto got = entry->read(buf);
      if (!got) {
        ok = false;
        break;
      }
      if (*got == 0) break;
      if (*got >= budget) return files;
      budget -= *got;
      total += *got;
      hash.update(std::span<const std::uint8_t>(buf.data(), *got));
    }
    PackFile f;
    f.path = entry->info().name;
    for (auto& c : f.path) {
      if (c == '\\') c = '/';
    }
    f.size = ok ? total : total + 1;
    f.sha256 = hash.final_hex();
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch(), instance = root / "instance", archive = root / "shard.zip";
  fs::remove_all(instance);
  fs::create_directories(instance);
  {
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  }
  std::vector<PackFile> listed = describe(data, size), wanted;
  for (std::size_t i = 0; i < listed.size(); i += 2) wanted.push_back(listed[i]);

  auto result = extract_asset_shard_archive(instance, archive, listed, wanted);

  for (const auto& e : fs::directory_iterator(root)) {
    if (e.path() != instance && e.path() != archive) std::abort();  // written outside the instance
  }
  if (result.ok()) {
    for (const auto& f : wanted) {
      if (!result->contains(f.path)) std::abort();
      auto digest = vm::sha256_file(instance / f.path);
      if (!digest || digest->hex != f.sha256) std::abort();
    }
    if (result->size() != wanted.size() && !wanted.empty()) {
      // Paths listed twice collapse into one; anything else is a fault.
      std::set<std::string> paths;
      for (const auto& f : wanted) paths.insert(f.path);
      if (paths.size() != result->size()) std::abort();
    }
  }
  return 0;
}
