#pragma once
// A unique temporary folder under $TMPDIR (default /tmp), removed with
// everything in it when the object goes away.
#include <filesystem>
#include <string_view>

namespace vm::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `content` to `name` (relative to the folder), creating parent folders.
  std::filesystem::path write(std::string_view name, std::string_view content) const;
  // The whole content of `name`; empty when it cannot be read.
  std::string read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vm::test
