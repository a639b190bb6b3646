#include "game/java_readiness.hpp"

#include <system_error>

#include "packs/prune.hpp"

namespace vm::game {

bool is_java_runtime_ready(AppHandle& app, const JavaManifestSource& source, std::uint8_t major) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(java_executable_path(app, major), ec))) return false;

  auto manifest = source.fetch(app, major);
  if (!manifest) return true;
  if (!has_java_signature(*manifest)) return false;
  if (!verify_java_manifest_signature(manifest->files, *manifest->signature, source.key)) return false;

  const fs::path dir = java_runtime_dir(app, major);
  if (!check_java_manifest_paths(dir, manifest->files)) return false;
  if (passes_through_link(dir, manifest->files)) return false;
  for (const auto& f : manifest->files) {
    if (!java_file_is_correct(*check_java_manifest_path(dir, f.path), f)) return false;
  }
  const auto listed = collect_java_manifest_paths(manifest->files);
  for (const auto& file : packs::list_files_recursive(dir)) {
    if (!packs::path_set_contains(listed, java_relative_path(file, dir))) return false;
  }
  return true;
}

bool is_java_runtime_ready(AppHandle& app, std::uint8_t major) {
  return is_java_runtime_ready(app, default_java_manifest_source(), major);
}

}  // namespace vm::game
