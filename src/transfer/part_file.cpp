/*
 * Writes a body to a temporary file, checks it on the way and renames it over its target. PartFile
 * holds the descriptor and its byte counts; VerifiedFileSink adds a buffer, a running SHA-256 and
 * a count of what was received. The order is open(), write() for each chunk, finish(), then
 * commit(), which checks neither size nor digest itself and so must follow a finish() without
 * error. An empty optional means success.
 */
#include "transfer/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/private_files.hpp"

namespace vm::transfer {
namespace {

// Chunks gather until the next one would push the buffer past this size; a chunk this large or
// larger goes to the file directly.
constexpr std::size_t kSinkBuffer = 256 * 1024;
constexpr std::size_t kHeadBytes = 4;
// Writing to the disk is started for every this many bytes written.
constexpr std::uint64_t kWritebackStep = 1024 * 1024;

SinkError sink_error(SinkFault fault, std::string detail = {}) { return SinkError{fault, std::move(detail), 0, {}}; }

}  // namespace

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

void remove_quietly(const std::filesystem::path& file) { ::unlink(file.c_str()); }

std::string sink_error_text(const SinkError& e, std::string_view path, std::uint64_t size, std::string_view sha256) {
  switch (e.fault) {
    case SinkFault::Create: return fmt::format("Create temp file error: {}", e.detail);
    case SinkFault::Overflow: return fmt::format("Downloaded size overflow for {}", path);
    case SinkFault::TooManyBytes:
      return fmt::format("Downloaded too many bytes for {}: expected {}, got at least {}", path, size, e.received);
    case SinkFault::Write: return fmt::format("Write error for {}: {}", path, e.detail);
    case SinkFault::Flush: return fmt::format("Flush error for {}: {}", path, e.detail);
    case SinkFault::Close: return fmt::format("Close temp file error for {}: {}", path, e.detail);
    case SinkFault::SizeMismatch: return fmt::format("Size mismatch for {}: expected {}, got {}", path, size, e.received);
    case SinkFault::HashMismatch:
      return fmt::format("SHA-256 mismatch for {}: expected {}, got {}", path, sha256, e.digest);
    case SinkFault::Replace: return fmt::format("Replace file error for {}: {}", path, e.detail);
    case SinkFault::Commit: return fmt::format("Commit file error for {}: {}", path, e.detail);
  }
  // The switch has no default, so a compiler can warn about a fault without a text; this return is
  // left for values outside the enum.
  return e.detail;
}

Status PartFile::open(const std::filesystem::path& path) {
  close_quietly();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  // Plain assignments leave errno alone, so the check below still reads what open() set.
  written_ = writeback_ = 0;
  if (fd_ < 0) return fail_text(os_error(errno));
  (void)::fchmod(fd_, kPrivateFileMode);  // a file left by an earlier version keeps its mode otherwise
  return {};
}

Status PartFile::create(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  close_quietly();
  written_ = writeback_ = 0;
  fd_ = ::open(path.c_str(), kFlags, kPrivateFileMode);
  // ENOENT from the unlink is accepted, since a name already gone is all the retry needs. The
  // retry happens once: if the name is taken again in between, the caller gets EEXIST.
  if (fd_ < 0 && errno == EEXIST) {
    // A folder in the way says so ("Is a directory").
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_text(os_error(errno));
    fd_ = ::open(path.c_str(), kFlags, kPrivateFileMode);
  }
  if (fd_ < 0) return fail_text(os_error(errno));
  return {};
}

Status PartFile::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_text(os_error(errno));
    }
    // write() may take only part of the data: with 6 of 10 bytes taken, the loop goes round again
    // for the last 4.
    data.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  if (written_ - writeback_ >= kWritebackStep) start_writeback();
  return {};
}

Status PartFile::write_all(std::span<const std::uint8_t> data) {
  return write_all(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Status PartFile::close() {
  // The descriptor is forgotten before the result is known, so a failed close is never repeated on
  // a number the system may have reused. Closing again is a success that does nothing.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail_text(os_error(errno));
  return {};
}

void PartFile::start_writeback() {
#ifdef __linux__
  // Only starts the write-out; a failure here is found by the final flush.
  if (fd_ >= 0 && written_ > writeback_)
    (void)::sync_file_range(fd_, static_cast<off_t>(writeback_), static_cast<off_t>(written_ - writeback_),
                            SYNC_FILE_RANGE_WRITE);
#endif
  // Moves on even where the request failed or the platform has none; the mark only paces the
  // write-out and proves nothing about what is on disk.
  writeback_ = written_;
}

void PartFile::close_quietly() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<SinkError> VerifiedFileSink::open() {
  if (auto st = file_.create(temp_); !st) return sink_error(SinkFault::Create, st.error());
  buf_.clear();
  // A small file takes no more than its size.
  buf_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size_, kSinkBuffer)));
  return std::nullopt;
}

std::optional<SinkError> VerifiedFileSink::flush() {
  Status st = file_.write_all(std::string_view(buf_.data(), buf_.size()));
  // Emptied after a failed write too, so a sink that reported an error cannot pick up where it
  // stopped.
  buf_.clear();
  if (!st) return sink_error(SinkFault::Write, st.error());
  return std::nullopt;
}

std::optional<SinkError> VerifiedFileSink::write(std::string_view chunk) {
  if (chunk.empty()) return std::nullopt;
  const std::uint64_t len = chunk.size();
  // Compared by subtraction because the sum itself would wrap round and look small.
  if (received_ > std::numeric_limits<std::uint64_t>::max() - len) return sink_error(SinkFault::Overflow);
  // Counted before the size check so the error includes the refused chunk: with a size of 100, 90
  // received and a chunk of 20, it reports 110.
  received_ += len;
  if (received_ > size_) {
    (void)flush();
    file_.close_quietly();
    remove_quietly(temp_);
    SinkError e = sink_error(SinkFault::TooManyBytes);
    e.received = received_;
    return e;
  }
  // The first bytes may be split over chunks: one of 1 byte and then one of 10 give 1 and 3.
  if (head_.size() < kHeadBytes) head_.append(chunk.substr(0, kHeadBytes - head_.size()));
  hash_.update(chunk);
  if (buf_.size() + chunk.size() > kSinkBuffer) {
    if (auto e = flush()) return e;
  }
  // The buffer is empty by now, as anything in it plus a chunk this large was over the limit and
  // flushed above. Writing directly therefore keeps the bytes in order.
  if (chunk.size() >= kSinkBuffer) {
    if (auto st = file_.write_all(chunk); !st) return sink_error(SinkFault::Write, st.error());
    return std::nullopt;
  }
  buf_.insert(buf_.end(), chunk.begin(), chunk.end());
  return std::nullopt;
}

std::optional<SinkError> VerifiedFileSink::finish() {
  // flush() reports a Write fault; it is relabelled here so the text tells the last write-out from
  // one during the body.
  if (auto e = flush()) return SinkError{SinkFault::Flush, std::move(e->detail), 0, {}};
  file_.start_writeback();
  // Closed before the checks, because close() can be the first to report an earlier write's
  // failure. The write-out above needs the descriptor and so comes first.
  if (auto st = file_.close(); !st) return sink_error(SinkFault::Close, st.error());
  if (received_ != size_) {
    remove_quietly(temp_);
    SinkError e = sink_error(SinkFault::SizeMismatch);
    e.received = received_;
    return e;
  }
  std::string digest = hash_.final_hex();
  // A plain text comparison: the expected digest must use the same letter case as final_hex().
  if (digest != sha256_) {
    remove_quietly(temp_);
    SinkError e = sink_error(SinkFault::HashMismatch);
    e.digest = std::move(digest);
    return e;
  }
  return std::nullopt;
}

std::optional<SinkError> VerifiedFileSink::commit(bool executable) {
  // The mode is set under the temporary name, so the target never appears without its execute bit.
  if (executable && ::chmod(temp_.c_str(), kPrivateProgramMode) != 0)
    return sink_error(SinkFault::Commit, os_error(errno));
  // Only a non-folder entry is ever replaced; rename swaps it atomically and
  // refuses a folder.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    if (err == EISDIR) return sink_error(SinkFault::Replace, os_error(EISDIR));
    return sink_error(SinkFault::Commit, os_error(err));
  }
  return std::nullopt;
}

}  // namespace vm::transfer
