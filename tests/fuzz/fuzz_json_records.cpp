// Any bytes as JSON text for the strict reader, and as the records read
// from outside (pack manifest, pack list, Java manifest) and the sync cache.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "game/java_manifest.hpp"
#include "packs/fingerprints.hpp"
#include "packs/pack_records.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A record read, written and read again gives the same text.
template <typename T>
void read_write_read(std::string_view text) {
  auto first = vm::parse_as<T>(text);
  if (!first) return;
  const std::string written = vm::dump_record(*first);
  auto second = vm::parse_as<T>(written);
  if (!second) fault("a written record does not read back");
  if (vm::dump_record(*second) != written) fault("a record changes on its way through text");
}

// The sync cache as the strict reader alone would have it.
vm::packs::ManifestCache strict_cache(std::string_view text) {
  if (!vm::is_valid_utf8(text)) return {};
  auto value = vm::parse_json_strict(text, vm::RepeatedKeys::KeepLast);
  if (!value || !value->is_object()) return {};
  vm::packs::ManifestCache out;
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (!it->is_string()) return {};
    out.insert_or_assign(it.key(), it->get<std::string>());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (auto repeated : {vm::RepeatedKeys::Refuse, vm::RepeatedKeys::Mark, vm::RepeatedKeys::KeepLast}) {
    auto value = vm::parse_json_strict(text, repeated);
    if (!value || repeated == vm::RepeatedKeys::Mark) continue;
    // What the reader took, written compact, reads back as the same value.
    const std::string compact = vm::dump_compact(*value);
    auto again = vm::parse_json_strict(compact, repeated);
    if (!again) fault("compact text of a read value does not read");
    if (vm::dump_compact(*again) != compact) fault("a value changes on its way through text");
  }
  std::size_t items = 0;
  (void)vm::parse_json_strict_items(text, vm::RepeatedKeys::Mark, [&](vm::Json&, std::string&) { return ++items < 1000; });

  read_write_read<vm::packs::PackManifest>(text);
  read_write_read<std::vector<vm::packs::PackSummary>>(text);
  read_write_read<vm::game::JavaManifest>(text);

  if (vm::packs::manifest_cache_from_text(text) != strict_cache(text)) fault("the cache's two readers disagree");
  return 0;
}
