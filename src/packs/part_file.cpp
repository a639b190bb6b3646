/*
 * Writes a file through one raw descriptor that the object owns; -1 means none is open. Both ways
 * of opening first drop a descriptor still held, and failures carry the system's text for errno.
 */
#include "packs/part_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vm::packs {

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

Status PartFile::open(const std::filesystem::path& path) {
  close_quietly();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) return fail_text(os_error(errno));
  return {};
}

Status PartFile::create(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  close_quietly();
  fd_ = ::open(path.c_str(), kFlags, 0644);
  if (fd_ < 0 && errno == EEXIST) {
    ::unlink(path.c_str());
    fd_ = ::open(path.c_str(), kFlags, 0644);
  }
  if (fd_ < 0) return fail_text(os_error(errno));
  return {};
}

Status PartFile::write_all(std::string_view data) {
  // One call may take only part of the data, or be interrupted by a signal, so the rest is offered
  // again until nothing is left.
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_text(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status PartFile::write_all(std::span<const std::uint8_t> data) {
  return write_all(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Status PartFile::close() {
  // The member is cleared before the call, so the destructor cannot close the same number again,
  // even when this close fails.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail_text(os_error(errno));
  return {};
}

void PartFile::close_quietly() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace vm::packs
