#include "packs/pack_instance.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/folder_lock.hpp"
#include "core/private_files.hpp"
#include "packs/install_layout.hpp"
#include "packs/prune.hpp"

namespace vm::packs {

Status check_manifest_paths(std::vector<PackFile>& files) {
  std::unordered_set<std::string> seen;
  for (const auto& f : files) {
    VM_TRY(check_manifest_path(f.path));
    if (!seen.insert(normalized_manifest_path(f.path)).second) return fail("Unsafe manifest path blocked: {}", f.path);
  }
  // Only a manifest that lists a file beside its own ".part" name has every
  // path looked up again, for the first such file in manifest order.
  const bool any_part = std::any_of(seen.begin(), seen.end(), [&](const std::string& p) {
    return p.ends_with(".part") && seen.count(p.substr(0, p.size() - 5));
  });
  for (std::size_t i = 0; any_part && i < files.size(); ++i) {
    if (seen.count(normalized_manifest_path(files[i].path) + ".part"))
      return fail("Unsafe manifest path blocked: {}.part", files[i].path);
  }
  for (auto& f : files) f.path = normalized_manifest_path(f.path);
  return {};
}

Result<OpenedPack> open_pack_instance(AppHandle& app, const std::string& pack_id, const PackRoad& road) {
  auto fetched = road.fetch();
  if (!fetched) return std::move(fetched).take_error();
  OpenedPack out;
  out.manifest = std::move(fetched).value();
  VM_TRY(verify_pack_manifest_signature(out.manifest, *road.key));
  if (road.asset_shards && !out.manifest.asset_shards.empty())
    VM_TRY(verify_asset_shards_signature(out.manifest, *road.key));
  if (road.verified) road.verified(out.manifest);
  VM_TRY(check_manifest_paths(out.manifest.files));
  if (road.checked) VM_TRY(road.checked(out.manifest));

  auto instance = instance_dir(app, pack_id);
  if (!instance) return std::move(instance).take_error();
  out.instance = std::move(instance).value();
  // The launcher's own folders on the way, left open by an earlier version,
  // are made private; a missing instance folder is made by the downloads.
  (void)create_app_folders(app, out.instance.parent_path());
  if (std::filesystem::is_directory(std::filesystem::symlink_status(out.instance)))
    (void)create_app_folders(app, out.instance);

  out.lock = folder_lock(out.instance);
  out.guard = std::unique_lock(*out.lock);
  remove_linked_folders(app, out.instance, out.manifest.files, &out.unlinked);
  return out;
}

}  // namespace vm::packs
