#include "core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

std::error_code os_error(int err) { return {err, std::generic_category()}; }

// The open folder's mode set when it is ours; failures are left alone (the
// folder still works, only less private).
void make_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateFolderMode)
    (void)::fchmod(fd, kPrivateFolderMode);
}

// The components of `path` below `root` when `path` lies lexically at or
// below it; none otherwise.
std::optional<std::vector<fs::path>> parts_below(const fs::path& path, const fs::path& root) {
  if (root.empty()) return std::nullopt;
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  std::vector<fs::path> below;
  for (; p != path.end(); ++p)
    if (!p->empty()) below.push_back(*p);
  return below;
}

// The root and every folder on the way down to `parts` made private, each
// opened from its parent without following a link: a folder reached through
// one is not ours to change, nor is anything below it.
void mend_below(const fs::path& root, const std::vector<fs::path>& parts) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (std::size_t i = 0; fd >= 0; ++i) {
    make_private(fd);
    const int next =
        i < parts.size() ? ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
  }
}

}  // namespace

std::error_code create_private_folders(const fs::path& dir, const fs::path& own_root) {
  const fs::path target = dir.lexically_normal();
  const fs::path root = own_root.empty() ? fs::path() : own_root.lexically_normal();
  fs::path prefix;
  for (const auto& part : target) {
    if (part.empty()) continue;
    prefix /= part;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) {
      if (errno != ENOENT) return os_error(errno);
      if (::mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return os_error(errno);
      if (::stat(prefix.c_str(), &st) != 0) return os_error(errno);
    }
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  }
  if (auto below = parts_below(target, root)) mend_below(root, *below);
  return {};
}

std::error_code create_app_folders(AppHandle& app, const fs::path& dir) {
  fs::path own;
  if (app.app_data_dir) {
    if (auto data = app.app_data_dir(); data.ok()) own = *data;
  }
  return create_private_folders(dir, own);
}

}  // namespace vm
