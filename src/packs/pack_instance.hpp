#pragma once
// The start of every road that works in a pack's instance folder (the sync
// and the launch): the manifest fetched, its signatures verified, its paths
// checked, the instance folder found and made private, its lock taken and
// the linked folders on listed paths removed. Whoever holds an OpenedPack
// holds the folder's lock.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "packs/pack_records.hpp"
#include "packs/signatures.hpp"

namespace vm::packs {

struct PackRoad {
  std::function<Result<PackManifest>()> fetch;
  const VerifyingKey* key = nullptr;
  // The asset archive list is verified too (the sync installs from it).
  bool asset_shards = false;
  // After the signatures, before the path check: the sync points the
  // addresses at the route in use.
  std::function<void(PackManifest&)> verified;
  // After the path check, before the folder is touched.
  std::function<Status(const PackManifest&)> checked;
};

struct OpenedPack {
  PackManifest manifest;
  std::filesystem::path instance;
  std::shared_ptr<std::mutex> lock;
  std::unique_lock<std::mutex> guard;
  // The linked folders that were removed.
  std::vector<std::filesystem::path> unlinked;
};

Result<OpenedPack> open_pack_instance(AppHandle& app, const std::string& pack_id, const PackRoad& road);

// Every path passes the path check; no path is listed twice and none next to
// its own ".part" sibling (two downloads would share one temporary file).
// Then each path is put in its one normalised form ("\" written as "/"),
// which every later step compares; run it after the signatures are verified
// (they cover the text as written).
Status check_manifest_paths(std::vector<PackFile>& files);

}  // namespace vm::packs
