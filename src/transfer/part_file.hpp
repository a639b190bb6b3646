#pragma once
// The ".part" file a download or an extraction writes before the checked
// result is renamed into place. Every write and the close are checked, so a
// failed last write surfaces instead of a short file being committed.
// Writing to the disk starts while the file is written (every MiB, and for
// the rest when a download's body ends) without waiting for it, so the
// flush of each file before a sync's records has little left to do.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/result.hpp"

namespace vm::transfer {

// The system's text for an errno value.
std::string os_error(int err);

// Deletes a file or a link (never a folder); a failure is of no interest.
void remove_quietly(const std::filesystem::path& file);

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
  // Starts writing what was written since the last call to the disk and
  // returns without waiting; durability still comes from the flush that
  // precedes the records.
  void start_writeback();

 private:
  int fd_ = -1;
  std::uint64_t written_ = 0;    // bytes written so far
  std::uint64_t writeback_ = 0;  // bytes whose writeback has been started
};

// Where a streamed file failed; the callers word the texts.
enum class SinkFault {
  Create,        // the ".part" file cannot be created (system text)
  Overflow,      // the received count overflows
  TooManyBytes,  // more bytes than listed (`received` includes the chunk)
  Write,         // system text
  Flush,         // system text
  Close,         // system text
  SizeMismatch,  // `received`
  HashMismatch,  // `digest`
  Replace,       // a folder at the target, or it cannot be deleted (system text)
  Commit,        // the rename failed (system text)
};
struct SinkError {
  SinkFault fault;
  std::string detail;  // the system's text, where there is one
  std::uint64_t received = 0;
  std::string digest;
};

// The words for a sink failure, each naming the file (`path` as the manifest
// lists it): on a full disk the system's text alone says nothing of which.
std::string sink_error_text(const SinkError& e, std::string_view path, std::uint64_t size, std::string_view sha256);

// One verified file on its way in: chunks go to the SHA-256 and, through a
// buffer, to "<target>.part"; the size is checked on every chunk and the
// digest at the end; only then is the file renamed over the target (which
// may be a file, a link or any other non-folder entry). The ".part" file is
// deleted where the check failed (too many bytes, wrong size, wrong digest);
// after any other failure it is the caller's to delete.
class VerifiedFileSink {
 public:
  VerifiedFileSink(std::filesystem::path target, std::filesystem::path temp, std::uint64_t size, std::string sha256)
      : target_(std::move(target)), temp_(std::move(temp)), size_(size), sha256_(std::move(sha256)) {}

  std::optional<SinkError> open();
  // One piece of the body. Nothing of a chunk that goes past the size is written.
  std::optional<SinkError> write(std::string_view chunk);
  // The body has ended: flush, close, size and digest.
  std::optional<SinkError> finish();
  // Moves the verified file into place, made executable when asked.
  std::optional<SinkError> commit(bool executable = false);
  void abandon() { file_.close_quietly(); }

  std::uint64_t received() const { return received_; }
  // The first bytes of the body (up to 4), for the ELF and "#!" tests.
  const std::string& head() const { return head_; }

 private:
  std::optional<SinkError> flush();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::uint64_t size_;
  std::string sha256_;
  PartFile file_;
  std::vector<char> buf_;
  Sha256 hash_;
  std::uint64_t received_ = 0;
  std::string head_;
};

}  // namespace vm::transfer
