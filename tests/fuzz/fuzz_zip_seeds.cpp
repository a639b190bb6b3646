// Writes the seed corpora: small archives of every method and container
// feature for fuzz_zip_reader, hand-built streams for fuzz_deflate64.
// Usage: fuzz_zip_seeds ZIP_DIR DEFLATE64_DIR [ZIP_DIR...] (all emptied first;
// each further ZIP_DIR gets the same archives, one corpus per fuzzer).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/zip_writer.hpp"

namespace fs = std::filesystem;
using vm::test::ByteVec;
using vm::test::ZipTestEntry;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ZIP_DIR DEFLATE64_DIR [ZIP_DIR...]\n", argv[0]);
    return 2;
  }
  const fs::path d64_dir = argv[2];
  std::vector<fs::path> zip_dirs = {argv[1]};
  for (int i = 3; i < argc; ++i) zip_dirs.emplace_back(argv[i]);
  // Every folder is emptied before the first seed is written, so none of the new files can be lost
  // to a later clearing.
  for (const auto& d : zip_dirs) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  fs::remove_all(d64_dir);
  fs::create_directories(d64_dir);
  int n = 0;
  // Each archive is built once and written under the same number to every ZIP folder, so the
  // corpora stay identical.
  auto zip = [&](const std::vector<ZipTestEntry>& entries, const vm::test::ZipTestLayout& layout = {}) {
    ByteVec bytes = vm::test::build_zip(entries, layout);
    for (const auto& d : zip_dirs) vm::test::write_file(d / ("seed" + std::to_string(n) + ".zip"), bytes);
    ++n;
  };

  const ByteVec text = vm::test::text_bytes(3000, 1);
  // ZIP method numbers: stored, deflate, Deflate64, bzip2, LZMA, Zstandard and XZ. Flag 0x08 on
  // the last entry says its sizes and CRC follow the data.
  for (std::uint16_t method : {0, 8, 9, 12, 14, 93, 95}) {
    zip({{.name = "assets/objects/ab/abcd", .data = text, .method = method},
         {.name = "assets/objects/cd/", .data = {}},
         {.name = "e", .data = vm::test::bytes_of("x"), .method = method, .flags = 0x08}});
  }
  zip({{.name = "z64", .data = text, .method = 93, .zip64 = true}}, {.zip64_end = true});
  // The local records come in another order than the entry list, so offsets do not rise with the
  // index.
  zip({{.name = "a", .data = text, .method = 8}, {.name = "b", .data = text, .method = 14}}, {.local_order = {1, 0}});
  // The same name twice: in code page 437, then in UTF-8 as flag 0x0800 declares.
  zip({{.name = "caf\x82", .data = text}, {.name = "caf\xc3\xa9", .data = text, .flags = 0x0800}});
  zip({{.name = "lzma-no-marker", .data = text, .method = 14, .raw = vm::test::zip_lzma(text, false)}});
  // Flag bit 0 marks the entry as encrypted.
  zip({{.name = "enc", .data = text, .method = 8, .flags = 0x01}});
  // A backslash name, a parent step and a repeated path. fuzz_shard_extract wants every other
  // listed entry, here the first and the third.
  zip({{.name = "assets/objects/ab/abcd", .data = text}, {.name = "assets\\objects\\ab\\abce", .data = text},
       {.name = "assets/objects/../x", .data = text}, {.name = "assets/objects/ab/abcd", .data = text}});

  int m = 0;
  auto d64 = [&](bool deflate, const ByteVec& stream) {
    // Bit 0 picks the variant and the other bits the pull size: 0x20 and 0x21 both give 1 + 16 =
    // 17 bytes a pull.
    ByteVec seed{static_cast<std::uint8_t>(deflate ? 0x21 : 0x20)};  // variant bit and pull size
    seed.insert(seed.end(), stream.begin(), stream.end());
    vm::test::write_file(d64_dir / ("seed" + std::to_string(m++)), seed);
  };
  ByteVec rnd = vm::test::random_bytes(200, 2);
  d64(false, vm::test::deflate64_compress(text));
  // The match reaches back to the first of the 200 stored bytes and repeats them 25 times. Its
  // length, like the 300 below, is beyond deflate's limit of 258.
  d64(false, vm::test::DeflateBuilder(true).stored(rnd).begin_fixed(true).match(5000, 200, true).end_block().finish());
  d64(false, vm::test::DeflateBuilder(true).begin_dynamic(true).literals(rnd).match(300, 150).end_block().finish());
  // 258 is the longest match plain deflate can code.
  d64(true, vm::test::DeflateBuilder(false).begin_dynamic(true).literals(rnd).match(258, 100).end_block().finish());
  d64(true, vm::test::zip_compress(8, text));
  return 0;
}
