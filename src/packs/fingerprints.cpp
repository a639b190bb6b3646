#include "packs/fingerprints.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/private_files.hpp"
#include "core/text.hpp"
#include "packs/install_layout.hpp"

namespace vm::packs {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens a regular file for reading; anything else (a link, a FIFO, a device,
// a socket, a folder) is never opened for good, so a read cannot hang.
int open_regular(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The launcher's own small records: a file larger than `limit` counts as absent.
std::optional<std::string> read_small_file(const fs::path& file, std::size_t limit) {
  Fd fd(open_regular(file));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  // Room for the whole file at once (a cache runs to megabytes), and one byte
  // more to see the end; a file that grows meanwhile is read on.
  std::string out(std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), limit) + 1, '\0');
  std::size_t used = 0;
  while (true) {
    if (used == out.size()) {
      if (used > limit) return std::nullopt;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return std::nullopt;
  out.resize(used);
  return out;
}

}  // namespace

bool is_strict_file(const PackFile& file) { return file.verify_always || is_managed_pack_path(file.path); }

std::optional<FileDigest> digest_regular_file(const fs::path& file) {
  Fd fd(open_regular(file));
  if (fd.get() < 0) return std::nullopt;
  static constexpr std::size_t kBuffer = 64 * 1024;
  std::vector<std::uint8_t> buf(kBuffer);
  Sha256 hash;
  FileDigest out;
  while (true) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (out.head.size() < 4)
      out.head.append(reinterpret_cast<const char*>(buf.data()),
                      std::min<std::size_t>(4 - out.head.size(), static_cast<std::size_t>(n)));
    hash.update(std::span(buf.data(), static_cast<std::size_t>(n)));
  }
  out.sha256 = hash.final_hex();
  return out;
}

std::optional<std::string> sha256_file_hex(const fs::path& file) {
  auto digest = digest_regular_file(file);
  if (!digest) return std::nullopt;
  return std::move(digest->sha256);
}

std::string manifest_line(const PackFile& file) {
  return fmt::format("{}:{}:{}:{}", file.path, file.sha256, file.size, is_strict_file(file) ? "1" : "0");
}

std::string asset_line(const PackFile& file) { return fmt::format("{}:{}:{}", file.path, file.sha256, file.size); }

std::string join_sorted_lines(std::vector<std::string> lines) {
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(lines.begin(), lines.end());
  std::size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

std::string manifest_fingerprint(const std::vector<PackFile>& files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const auto& f : files) lines.push_back(manifest_line(f));
  return sha256_hex(join_sorted_lines(std::move(lines)));
}

std::string assets_fingerprint(const std::vector<PackFile>& files) {
  std::vector<std::string> lines;
  for (const auto& f : files) {
    if (is_asset_object_path(f.path)) lines.push_back(asset_line(f));
  }
  return sha256_hex(join_sorted_lines(std::move(lines)));
}

std::optional<std::string> read_manifest_hash(const fs::path& instance) {
  auto text = read_small_file(instance / kManifestHashFile, kManifestHashReadLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

namespace {
fs::path temporary_sibling(const fs::path& file) {
  fs::path tmp = file;
  tmp.replace_filename(file.filename().string() + ".tmp");
  return tmp;
}
}  // namespace

Status write_file_atomically(const fs::path& file, std::string_view content) {
  const fs::path tmp = temporary_sibling(file);
  // An old temporary file is written over and cut to length rather than
  // truncated first: its blocks are used again instead of freed and taken
  // anew, which for a cache of megabytes spares the file system real work.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
  if (fd.get() < 0) return fail("{}: {}", tmp.string(), std::strerror(errno));
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::unlink(tmp.c_str());
      return fail("{}: {}", tmp.string(), std::strerror(err));
    }
    off += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0 || ::fsync(fd.get()) != 0 ||
      ::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("{}: {}", tmp.string(), std::strerror(err));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("{}: {}", file.string(), std::strerror(err));
  }
  // The rename itself becomes durable with the folder.
  Fd dir(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

void write_manifest_hash(const fs::path& instance, std::string_view fingerprint) {
  (void)write_file_atomically(instance / kManifestHashFile, fingerprint);
}

namespace {
Status remove_record(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return fail("{}: {}", file.string(), ec.message());
  return {};
}
}  // namespace

Status remove_manifest_hash(const fs::path& instance) { return remove_record(instance / kManifestHashFile); }

Status remove_manifest_cache(const fs::path& instance) {
  // Moved to the name its next write goes through, which no reader looks at:
  // that write then uses its blocks again (see write_file_atomically).
  const fs::path cache = instance / kManifestCacheFile;
  struct stat st {};
  if (::lstat(cache.c_str(), &st) != 0 && errno == ENOENT) return {};
  if (S_ISREG(st.st_mode) && ::rename(cache.c_str(), temporary_sibling(cache).c_str()) == 0) return {};
  return remove_record(cache);
}

namespace {

// A JSON string at text[at] with neither escapes nor control characters, so
// its content is its bytes as written; `at` moves past it.
std::optional<std::string_view> plain_json_string(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      const std::string_view content = text.substr(at + 1, i - at - 1);
      at = i + 1;
      return content;
    }
    if (c == '\\' || c < 0x20) return std::nullopt;
  }
  return std::nullopt;
}

// The form the launcher writes, `{"path":"sha",...}` without spaces or
// escapes, read member by member: the strict reader would build a JSON tree
// of the whole text first. False for any other text, valid or not (the
// members handed over until then are to be dropped).
template <typename Each>
bool read_compact_cache(std::string_view text, Each&& each) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  const std::size_t end = text.size() - 1;
  if (end == 1) return true;
  for (std::size_t at = 1;; ++at) {
    auto path = plain_json_string(text, at);
    if (!path || at >= end || text[at] != ':') return false;
    auto sha = plain_json_string(text, ++at);
    if (!sha) return false;
    each(*path, *sha);
    if (at == end) return true;
    if (text[at] != ',') return false;
  }
}

std::size_t slot_hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

ManifestCacheIndex ManifestCacheIndex::from_text(std::string text) {
  ManifestCacheIndex index;
  if (!is_valid_utf8(text)) return index;
  index.text_ = std::make_unique<std::string>(std::move(text));
  const std::string_view view = *index.text_;
  // Room for every member (a comma parts each pair), at most half full.
  std::size_t slots = 16;
  const auto members = static_cast<std::size_t>(std::count(view.begin(), view.end(), ',')) + 1;
  while (slots < 2 * members) slots *= 2;
  index.slots_.assign(slots, 0);
  if (read_compact_cache(view, [&](std::string_view path, std::string_view sha) { index.add(path, sha); }))
    return index;
  // Any other text: the strict reader, into texts of the index's own.
  ManifestCacheIndex general;
  auto value = parse_json_strict(view, RepeatedKeys::KeepLast);
  if (!value || !value->is_object()) return general;
  auto& object = value->get_ref<Json::object_t&>();
  general.owned_.reserve(object.size());
  for (auto& [path, sha] : object) {
    if (!sha.is_string()) return ManifestCacheIndex{};
    general.owned_.emplace_back(path, std::move(sha.get_ref<std::string&>()));
  }
  slots = 16;
  while (slots < 2 * general.owned_.size()) slots *= 2;
  general.slots_.assign(slots, 0);
  for (const auto& [path, sha] : general.owned_) general.add(path, sha);
  return general;
}

ManifestCacheIndex ManifestCacheIndex::load(const fs::path& instance) {
  auto text = read_small_file(instance / kManifestCacheFile, kManifestCacheReadLimit);
  if (!text) return {};
  return from_text(std::move(*text));
}

void ManifestCacheIndex::add(std::string_view path, std::string_view sha256) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_hash(path) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) {
      entries_.push_back(Entry{path, sha256});
      slots_[i] = static_cast<std::uint32_t>(entries_.size());
      return;
    }
    Entry& entry = entries_[slots_[i] - 1];
    if (entry.path == path) {
      entry.sha256 = sha256;  // the later member wins
      return;
    }
  }
}

std::optional<std::string_view> ManifestCacheIndex::find(std::string_view path) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_hash(path) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const Entry& entry = entries_[slots_[i] - 1];
    if (entry.path == path) return entry.sha256;
  }
  return std::nullopt;
}

namespace {
ManifestCache cache_map(const ManifestCacheIndex& index) {
  ManifestCache cache;
  cache.reserve(index.entries().size());
  for (const auto& e : index.entries()) cache.emplace(std::string(e.path), std::string(e.sha256));
  return cache;
}
}  // namespace

ManifestCache manifest_cache_from_text(std::string_view text) {
  return cache_map(ManifestCacheIndex::from_text(std::string(text)));
}

ManifestCache load_manifest_cache(const fs::path& instance) { return cache_map(ManifestCacheIndex::load(instance)); }

std::string manifest_cache_text(const std::vector<PackFile>& files) {
  // One member per path, the later file's value winning, in byte order of the
  // paths: a stable sort keeps equal paths in manifest order, so the last of
  // each run is the one that counts.
  std::vector<const PackFile*> order;
  order.reserve(files.size());
  for (const auto& f : files) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const PackFile* a, const PackFile* b) { return a->path < b->path; });
  std::string out = "{";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->path == order[i]->path) continue;
    if (out.size() > 1) out += ',';
    out += dump_compact(Json(order[i]->path));
    out += ':';
    out += dump_compact(Json(order[i]->sha256));
  }
  out += '}';
  return out;
}

void save_manifest_cache(const fs::path& instance, const std::vector<PackFile>& files) {
  (void)write_file_atomically(instance / kManifestCacheFile, manifest_cache_text(files));
}

std::unordered_map<std::string, PackFile> map_asset_object_files(const std::vector<PackFile>& files) {
  std::unordered_map<std::string, PackFile> out;
  for (const auto& f : files) {
    if (is_asset_object_path(f.path)) out.insert_or_assign(f.path, f);
  }
  return out;
}

}  // namespace vm::packs
