// Any bytes as manifest paths (pack files and Java runtime files), one per
// line: every path that is taken lies below its folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/java_manifest.hpp"
#include "packs/install_layout.hpp"
#include "packs/pack_records.hpp"
#include "packs/pack_instance.hpp"

namespace {

const std::string kBase = "/fuzz/instance";

// Lexically below the base: the base, a separator, then only plain components.
void check_below(const std::filesystem::path& joined) {
  const std::string& text = joined.native();
  if (text.size() <= kBase.size() + 1 || text.compare(0, kBase.size(), kBase) != 0 || text[kBase.size()] != '/')
    __builtin_trap();
  for (const auto& part : joined.lexically_relative(kBase)) {
    if (part.empty() || part == "." || part == ".." || part.is_absolute()) __builtin_trap();
  }
  if (joined.lexically_normal() != joined) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths;
  for (std::size_t start = 0; start <= text.size() && paths.size() < 64;) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    paths.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  std::vector<vm::packs::PackFile> pack_files;
  std::vector<vm::game::JavaFileEntry> java_files;
  for (const auto& path : paths) {
    auto pack = vm::packs::resolve_manifest_path(kBase, path);
    if (pack.ok() != vm::packs::check_manifest_path(path).ok()) __builtin_trap();
    if (pack) check_below(*pack);
    auto java = vm::game::check_java_manifest_path(kBase, path);
    if (java.ok() != pack.ok()) __builtin_trap();
    if (java) check_below(*java);
    (void)vm::packs::is_managed_pack_path(path);
    (void)vm::packs::is_asset_object_path(path);
    vm::packs::PackFile f;
    f.path = path;
    pack_files.push_back(f);
    java_files.push_back(vm::game::JavaFileEntry{path, {}, 0, {}});
  }

  // The whole list: when it is taken, every path is in its normal form, none
  // twice and none beside its own ".part" name.
  auto pack_list = vm::packs::check_manifest_paths(pack_files);
  auto java_list = vm::game::check_java_manifest_paths(kBase, java_files);
  if (pack_list.ok() != java_list.ok()) __builtin_trap();
  if (pack_list) {
    auto set = vm::packs::collect_manifest_path_set(pack_files);
    if (set.size() != pack_files.size()) __builtin_trap();
    for (const auto& f : pack_files) {
      if (f.path.find('\\') != std::string::npos || set.count(f.path + ".part")) __builtin_trap();
      check_below(*vm::packs::resolve_manifest_path(kBase, f.path));
    }
  }
  return 0;
}
