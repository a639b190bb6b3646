#pragma once
// The ".part" file a download or an extraction writes before the checked
// result is renamed into place. Every write and the close are checked, so a
// failed last write surfaces instead of a short file being committed.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vm::packs {

// The system's text for an errno value.
std::string os_error(int err);

class PartFile {
 public:
  PartFile() = default;
  ~PartFile() { close_quietly(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Opens for writing, emptying a leftover file; a link is not followed.
  Status open(const std::filesystem::path& path);
  // Creates a new file; a leftover file (or link) of that name is deleted
  // first. Trying an exclusive create before deleting saves a system call in
  // the usual case.
  Status create(const std::filesystem::path& path);

  Status write_all(std::string_view data);
  Status write_all(std::span<const std::uint8_t> data);
  Status close();
  void close_quietly();

 private:
  int fd_ = -1;
};

}  // namespace vm::packs
