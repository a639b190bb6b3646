#pragma once
// File modes as the tests of the launcher's private files read them.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace vm::test {

// The permission bits of `path` itself (a link is not followed); 0 when it is missing.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// `root` and every entry below it that is not private (folders 0700, files
// 0600 or 0700), each as "{path relative to root's parent} {octal mode}".
inline std::vector<std::string> open_to_others(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  auto check = [&](const fs::path& p) {
    const unsigned mode = mode_of(p);
    const bool folder = fs::is_directory(fs::symlink_status(p));
    const bool ok = folder ? mode == 0700 : (mode == 0600 || mode == 0700);
    if (!ok) out.push_back(fmt::format("{} {:o}", p.lexically_relative(root.parent_path()).string(), mode));
  };
  check(root);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) check(it->path());
  return out;
}

}  // namespace vm::test
