#pragma once
// What lets a sync skip work: the manifest fingerprint recorded in
// ".manifest_hash" after a completed sync, the per-path SHA-256 record in
// ".manifest_cache.json", file digests, and the asset-object selections.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "packs/pack_records.hpp"
#include "service/http_client.hpp"

namespace vm::packs {

namespace fs = std::filesystem;

// Path -> the manifest's sha256 for it.
using ManifestCache = std::unordered_map<std::string, std::string>;

// "1" when the file is always hashed during a sync (verify_always or managed).
bool is_strict_file(const PackFile& file);

// SHA-256 of a regular file's content in lower-case hex, streamed through one
// 64 KiB buffer; none when it is not a regular file (a link, a FIFO, a device,
// a socket or a folder is never read) or cannot be read.
std::optional<std::string> sha256_file_hex(const fs::path& file);
struct FileDigest {
  std::string sha256;
  std::string head;  // the first bytes (up to 4)
};
std::optional<FileDigest> digest_regular_file(const fs::path& file);

// Past these sizes the records count as absent (the full road follows).
inline constexpr std::size_t kManifestHashReadLimit = 64 * 1024;
// The cache of any manifest the launcher accepts fits: each member is the
// path and sha256 texts of one manifest entry, written with the same escapes
// the manifest needed (or fewer), while the entry also carries its keys (or,
// in the array form, its other fields) and its brackets. So the cache text is
// never longer than the manifest's body, which is capped.
inline constexpr std::size_t kManifestCacheReadLimit = service::kManifestBodyLimit;

// "{path}:{sha256}:{size}:{strict}" / "{path}:{sha256}:{size}".
std::string manifest_line(const PackFile& file);
std::string asset_line(const PackFile& file);
// Lines sorted by bytes, each followed by a line feed; the signed text.
std::string join_sorted_lines(std::vector<std::string> lines);

// SHA-256 over the sorted manifest lines; the empty list hashes nothing.
std::string manifest_fingerprint(const std::vector<PackFile>& files);
// SHA-256 over the sorted asset lines of the asset objects among the files.
std::string assets_fingerprint(const std::vector<PackFile>& files);

// The whole content of ".manifest_hash", unchanged; none when missing,
// unreadable, not a regular file, too large or not UTF-8.
std::optional<std::string> read_manifest_hash(const fs::path& instance);
// Atomic replacement (temporary file, fsync, rename); failures are ignored.
void write_manifest_hash(const fs::path& instance, std::string_view fingerprint);
// Remove ".manifest_hash" / ".manifest_cache.json" so that no later run
// trusts files this run is about to change. A missing file is success.
Status remove_manifest_hash(const fs::path& instance);
Status remove_manifest_cache(const fs::path& instance);

// The cache map; empty on any failure. Of two equal member names the later wins.
ManifestCache load_manifest_cache(const fs::path& instance);
// The same from the file's text.
ManifestCache manifest_cache_from_text(std::string_view text);

// The same cache as a full road reads it: the file's text and an index into
// it, with no allocation per entry. A cache has an entry for every manifest
// file, and reading it must cost less than the plain files it spares.
class ManifestCacheIndex {
 public:
  struct Entry {
    std::string_view path;
    std::string_view sha256;
  };

  ManifestCacheIndex() = default;
  // Empty on any failure, as load_manifest_cache.
  static ManifestCacheIndex load(const fs::path& instance);
  static ManifestCacheIndex from_text(std::string text);

  bool empty() const { return entries_.empty(); }
  // One entry per path, the later member having won; in no particular order.
  const std::vector<Entry>& entries() const { return entries_; }
  // The sha256 recorded for the path.
  std::optional<std::string_view> find(std::string_view path) const;

 private:
  void add(std::string_view path, std::string_view sha256);

  std::unique_ptr<std::string> text_;  // the views point into it (or into owned_)
  std::vector<std::pair<std::string, std::string>> owned_;  // unescaped texts of a non-compact file
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // open addressing: entry index + 1, 0 for none
};
// Compact JSON object path -> sha256 (later entries win); atomic; failures ignored.
void save_manifest_cache(const fs::path& instance, const std::vector<PackFile>& files);
// The cache text that save_manifest_cache writes.
std::string manifest_cache_text(const std::vector<PackFile>& files);

// Asset-object files by path (later entries win), as copies.
std::unordered_map<std::string, PackFile> map_asset_object_files(const std::vector<PackFile>& files);

// Writes `content` to `file` through a temporary sibling, fsync and rename.
Status write_file_atomically(const fs::path& file, std::string_view content);

}  // namespace vm::packs
