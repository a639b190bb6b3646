/*
 * Unpacks an archive in one pass over its entries. The outer function decides by name alone
 * whether an entry may be there and whether it is wanted; a wanted one is streamed to a temporary
 * file, checked for size and hash, and renamed over its target. The copy buffer and the record of
 * folders already made are shared by the entries of one run. After the last entry the wanted paths
 * are compared with the installed ones, so an archive that lacks a file fails as well.
 */
#include "packs/shard_extract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/crypto.hpp"
#include "core/private_files.hpp"
#include "packs/install_layout.hpp"
#include "transfer/part_file.hpp"
#include "packs/zip/zip_reader.hpp"

namespace vm::packs {
namespace {

namespace fs = std::filesystem;

// What one extraction keeps between entries.
struct Scratch {
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kShardCopyBuffer);
  std::unordered_set<std::string> made_dirs;  // parent folders already made by this run
};

// Streams one wanted entry into its target through the ".part" file.
Status install_entry(ZipEntryReader& entry, const std::string& name, const PackFile& file,
                     const fs::path& instance_dir, Scratch& scratch) {
  auto target = resolve_manifest_path(instance_dir, name);
  if (!target) return std::move(target).take_error();
  const fs::path temp = temp_download_path(*target);

  fs::path parent = target->parent_path();
  // Many objects share a parent folder, so it is made once per run; it is recorded only after
  // success.
  if (!scratch.made_dirs.contains(parent.native())) {
    std::error_code ec;
    ec = create_private_folders(parent);
    if (ec) return fail("Cannot create asset dirs for {}: {}", name, ec.message());
    scratch.made_dirs.insert(parent.native());
  }
  auto& buffer = scratch.buffer;
  transfer::PartFile out;
  if (auto st = out.create(temp); !st) return fail("Cannot create temp asset {}: {}", name, st.error());

  Sha256 hash;
  std::uint64_t count = 0;
  for (;;) {
    auto got = entry.read(buffer);
    if (!got) return fail("Cannot read asset shard entry {}: {}", name, got.error());
    if (*got == 0) break;
    // Tested before the addition, because an unsigned sum that wrapped to a small number would
    // pass the size limit below.
    if (count > std::numeric_limits<std::uint64_t>::max() - *got) return fail("Asset size overflow for {}", name);
    count += *got;
    // The limit applies before the piece is written. With a listed size of 100000 and two full
    // reads of 65536, the second brings the count to 131072 and ends the entry with only 65536
    // bytes on disk.
    if (count > file.size) {
      (void)out.close();
      transfer::remove_quietly(temp);
      return fail("Asset shard entry too large for {}: expected {}, got at least {}", name, file.size, count);
    }
    std::span<const std::uint8_t> piece(buffer.data(), *got);
    hash.update(piece);
    if (auto st = out.write_all(piece); !st) return fail("Cannot write asset {}: {}", name, st.error());
  }
  // Must come before the rename: a write error may show only when the file is closed.
  if (auto st = out.close(); !st) return fail("Cannot write asset {}: {}", name, st.error());
  // Only an entry that is too short can differ here, since the loop has already refused a longer
  // one.
  if (count != file.size) {
    transfer::remove_quietly(temp);
    return fail("Asset shard size mismatch for {}: expected {}, got {}", name, file.size, count);
  }
  std::string digest = hash.final_hex();
  if (digest != file.sha256) {
    transfer::remove_quietly(temp);
    return fail("Asset shard SHA mismatch for {}: expected {}, got {}", name, file.sha256, digest);
  }
  // rename swaps an old file (or link) for the new one atomically and
  // refuses to replace a folder.
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    // Kept in a local first, as later calls may change errno.
    int err = errno;
    if (err == EISDIR) return fail("Cannot replace asset {}: {}", name, transfer::os_error(err));
    return fail("Cannot commit asset {}: {}", name, transfer::os_error(err));
  }
  return {};
}

}  // namespace

Result<std::set<std::string>> extract_asset_shard_archive(const fs::path& instance_dir, const fs::path& archive,
                                                          std::vector<PackFile> listed, std::vector<PackFile> wanted) {
  std::set<std::string> installed;
  if (listed.empty() || wanted.empty()) return installed;

  std::unordered_map<std::string, PackFile> listed_map;
  for (auto& f : listed) listed_map.insert_or_assign(f.path, std::move(f));
  std::unordered_set<std::string> wanted_set;
  for (const auto& f : wanted) wanted_set.insert(f.path);
  std::unordered_set<std::string> seen;

  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Cannot open asset shard archive: {}", transfer::os_error(errno));
  auto zip = ZipArchive::open_fd(fd);
  if (!zip) return fail("Invalid asset shard ZIP: {}", zip.error());

  Scratch scratch;
  const std::uint64_t count = zip->entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = zip->open_entry(i);
    if (!entry) return fail("Cannot read asset shard entry: {}", entry.error());
    if (entry->info().folder) continue;
    // With every "\" made "/", the name is a manifest path.
    const std::string name = normalized_manifest_path(entry->info().name);
    if (!check_manifest_path(name)) return fail("Unsafe asset shard path blocked: {}", name);
    auto listed_file = listed_map.find(name);
    if (listed_file == listed_map.end() || !is_asset_object_path(name)) {
      return fail("Unexpected asset shard entry blocked: {}", name);
    }
    if (!seen.insert(name).second) return fail("Duplicate asset shard entry blocked: {}", name);
    // An unwanted entry has still passed the name, listing and duplicate checks above; only its
    // content is left unread.
    if (!wanted_set.contains(name)) continue;
    // Recording the name before the install is harmless: if that fails, the error is returned and
    // the set is dropped.
    installed.insert(name);
    VM_TRY(install_entry(*entry, name, listed_file->second, instance_dir, scratch));
  }
  for (const auto& f : wanted) {
    if (!installed.contains(f.path)) return fail("Asset shard missed expected file: {}", f.path);
  }
  return installed;
}

}  // namespace vm::packs
