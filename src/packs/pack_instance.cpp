#include "packs/pack_instance.hpp"

#include <utility>

#include "core/folder_lock.hpp"
#include "core/private_files.hpp"
#include "packs/install_layout.hpp"
#include "packs/prune.hpp"
#include "packs/sync.hpp"

namespace vm::packs {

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
