#pragma once
// Folders that stop being writable, and files that cannot be read, for tests
// that run as root (where mode bits stop nobody).
//
// A read-only folder is a read-only bind mount of the folder over itself, a
// small file system a tmpfs of a fixed size, each inside a mount namespace of
// the test process's own, so it vanishes with the process whatever happens to
// the test.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vm::test {

// Moves the process into a private mount namespace. Must run before the
// process starts its first thread (call it from a static initializer of the
// test binary): a namespace entered later holds only the calling thread.
// false (with the reason on standard error) when the system does not allow it.
bool enter_private_mount_namespace();
// Whether enter_private_mount_namespace() succeeded in this process.
bool in_private_mount_namespace();

// While it lives, `dir` (and everything under it) refuses every write with
// "Read-only file system", for root too.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path dir);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool active() const { return active_; }
  // Makes the folder writable again before the end of the scope.
  void release();

 private:
  std::filesystem::path dir_;
  bool active_ = false;
};

// While it lives, `dir` is a file system of its own that holds at most
// `bytes` (rounded up to whole pages): a full disk, for root too. What was in
// the folder is hidden meanwhile; what is written there goes with it.
class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path dir, std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  // Bytes in use (whole pages, as the file system counts them).
  std::uint64_t used_bytes() const;

 private:
  std::filesystem::path dir_;
};

// While it lives, the calling thread has no power to read or write past file
// modes (root's CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH are set aside), so a
// file of mode 000 cannot be opened by it -- as for any other user.
class ThreadHonoursFileModes {
 public:
  ThreadHonoursFileModes();
  ~ThreadHonoursFileModes();
  ThreadHonoursFileModes(const ThreadHonoursFileModes&) = delete;
  ThreadHonoursFileModes& operator=(const ThreadHonoursFileModes&) = delete;

 private:
  unsigned effective_[2] = {0, 0};
  bool changed_ = false;
};

}  // namespace vm::test
