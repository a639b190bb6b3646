#include "core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vm {
namespace {

namespace fs = std::filesystem;

std::error_code os_error(int err) { return {err, std::generic_category()}; }

// The folder's mode set, unless it is a link or not ours; failures are left
// alone (the folder still works, only less private).
void make_private(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateFolderMode)
    (void)::fchmod(fd, kPrivateFolderMode);
  ::close(fd);
}

// `path` lexically at or below `root`.
bool is_within(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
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
    if (is_within(prefix, root)) make_private(prefix);
  }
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
