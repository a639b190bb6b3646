// The launch's main-class check over a pack of 150 class path jars, about
// 50,000 entries in all (most libraries a few hundred classes, a few of them
// thousands, the game's client jar about 9,000): the time to read every
// jar's central directory until the class is found, with the class in the
// first jar, in the last one and in none. The jars are in the page cache, as
// after the launch's own file checks.
// Usage: main_class_bench WORK_DIR [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/launch_checks.hpp"
#include "support/zip_writer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kJars = 150;

std::size_t entries_of(std::size_t jar) {
  if (jar == kJars - 1) return 9000;  // the client jar
  if (jar == 40) return 11000;        // a collections library
  if (jar % 25 == 3) return 2000;
  return 150 + (jar * 37) % 300;
}

std::vector<vm::packs::PackFile> make_pack(const fs::path& instance) {
  std::vector<vm::packs::PackFile> files;
  std::size_t total = 0;
  for (std::size_t jar = 0; jar < kJars; ++jar) {
    std::vector<vm::test::ZipTestEntry> entries;
    entries.push_back({"META-INF/MANIFEST.MF", vm::test::bytes_of("Manifest-Version: 1.0\n")});
    for (std::size_t i = 0; i < entries_of(jar); ++i) {
      const std::string name = "org/example/lib" + std::to_string(jar) + "/pkg" + std::to_string(i % 40) +
                               "/SomeClassName" + std::to_string(i) + ".class";
      entries.push_back({name, vm::test::random_bytes(64, jar * 100000 + i), 8});
    }
    if (jar == 0) entries.push_back({"org/example/first/Main.class", vm::test::random_bytes(64, 1), 8});
    if (jar == kJars - 1) entries.push_back({"org/example/client/Main.class", vm::test::random_bytes(64, 2), 8});
    total += entries.size();
    vm::packs::PackFile file;
    file.path = "libraries/org/example/lib" + std::to_string(jar) + "/lib-" + std::to_string(jar) + ".jar";
    file.file_type = jar == kJars - 1 ? "client" : "library";
    fs::create_directories((instance / file.path).parent_path());
    vm::test::write_file(instance / file.path, vm::test::build_zip(entries));
    files.push_back(file);
  }
  std::printf("pack: %zu jars, %zu entries\n", kJars, total);
  return files;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_DIR [runs]\n", argv[0]);
    return 2;
  }
  const fs::path instance = fs::path(argv[1]) / "instance";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto files = make_pack(instance);
  for (const char* main : {"org.example.first.Main", "org.example.client.Main", "org.example.Missing"}) {
    std::vector<double> ms;
    bool shipped = false;
    for (int run = 0; run < runs + 1; ++run) {  // the first run warms the cache
      const auto start = Clock::now();
      shipped = vm::game::check_main_class_shipped(instance, files, main).ok();
      const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (run > 0) ms.push_back(took);
    }
    std::printf("%-26s %-8s median %7.2f ms  max %7.2f ms  (%d runs)\n", main, shipped ? "shipped" : "refused",
                median(ms), *std::max_element(ms.begin(), ms.end()), runs);
  }
  return 0;
}
