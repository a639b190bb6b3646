// Any bytes as a ZIP archive: every entry is opened and read to its end.
// Besides the sanitizers' findings, the reader must never hand out more
// bytes than an entry lists.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "packs/zip/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto zip = vm::packs::ZipArchive::open_memory({data, size});
  if (!zip) return 0;
  std::vector<std::uint8_t> buf(65536);
  // Small inputs can list huge entries; the budget keeps one run short.
  std::uint64_t budget = 64u << 20;
  for (std::uint64_t i = 0; i < zip->entry_count() && i < 4096; ++i) {
    auto info = zip->entry_info(i);
    auto entry = zip->open_entry(i);
    if (!entry) continue;
    if (!info || info->name != entry->info().name) std::abort();
    std::uint64_t total = 0;
    for (;;) {
      auto got = entry->read(buf);
      if (!got || *got == 0) break;
      if (*got > buf.size()) std::abort();
      total += *got;
      if (total > entry->info().size) std::abort();
      if (*got >= budget) return 0;
      budget -= *got;
    }
  }
  return 0;
}
