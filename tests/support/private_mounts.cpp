/*
 * Gives a test process folders that refuse writes or run full, and threads that obey mode bits, by
 * way of Linux mounts and capabilities. enter_private_mount_namespace() has to succeed first: it
 * sets a process-wide flag, and both mount classes throw while that flag is unset. Mounts and
 * capability changes are made in constructors and undone in destructors. The capability part works
 * without the namespace.
 */
#include "support/private_mounts.hpp"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vm::test {
namespace {

bool g_private = false;

bool capabilities(__user_cap_data_struct (&data)[2]) {
  // Version 3 spreads the capability bits over two 32-bit halves, hence the array of two; pid 0
  // means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_capabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool enter_private_mount_namespace() {
  if (g_private) return true;
  if (::unshare(CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "cannot enter a private mount namespace: %s\n", std::strerror(errno));
    return false;
  }
  // Nothing mounted here reaches the namespace the test was started in.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "cannot make the mounts private: %s\n", std::strerror(errno));
    return false;
  }
  // Set after both calls have succeeded: when the second one fails, the process has already
  // changed namespace, yet the mount classes still refuse to work.
  g_private = true;
  return true;
}

bool in_private_mount_namespace() { return g_private; }

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
  if (!g_private) throw std::runtime_error("a read-only folder needs a private mount namespace");
  // The bind makes the folder a mount of its own, which the read-only remount below needs as its
  // target.
  if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error("bind mount of " + dir_.string() + ": " + std::strerror(errno));
  }
  // Set before the remount, because a constructor that throws runs no destructor: release() must
  // take the bind mount down in that case.
  active_ = true;
  if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    // Copied first, since the unmount in release() can overwrite errno.
    const std::string error = std::strerror(errno);
    release();
    throw std::runtime_error("read-only remount of " + dir_.string() + ": " + error);
  }
}

ReadOnlyFolder::~ReadOnlyFolder() { release(); }

void ReadOnlyFolder::release() {
  if (!active_) return;
  active_ = false;
  // A plain unmount fails while something below is still open; MNT_DETACH hides the mount at once
  // and ends it with its last user.
  if (::umount2(dir_.c_str(), 0) != 0) (void)::umount2(dir_.c_str(), MNT_DETACH);
}

SmallFileSystem::SmallFileSystem(std::filesystem::path dir, std::size_t bytes) : dir_(std::move(dir)) {
  if (!g_private) throw std::runtime_error("a small file system needs a private mount namespace");
  std::filesystem::create_directories(dir_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    throw std::runtime_error("tmpfs mount at " + dir_.string() + ": " + std::strerror(errno));
  }
}

SmallFileSystem::~SmallFileSystem() {
  if (::umount2(dir_.c_str(), 0) != 0) (void)::umount2(dir_.c_str(), MNT_DETACH);
}

std::uint64_t SmallFileSystem::used_bytes() const {
  struct statvfs info {};
  if (::statvfs(dir_.c_str(), &info) != 0) throw std::runtime_error("statvfs " + dir_.string() + ": " + std::strerror(errno));
  // With fragments of 4096 bytes, 10 blocks of which 7 are free give 3 * 4096 = 12288.
  return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

ThreadHonoursFileModes::ThreadHonoursFileModes() {
  __user_cap_data_struct data[2] = {};
  if (!capabilities(data)) throw std::runtime_error(std::string("capget: ") + std::strerror(errno));
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  const unsigned dac = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  if ((data[0].effective & dac) == 0) return;  // not root: modes bind already
  // Only the effective set shrinks; the permitted set keeps both bits, which lets the destructor
  // raise them again.
  data[0].effective &= ~dac;
  if (!set_capabilities(data)) throw std::runtime_error(std::string("capset: ") + std::strerror(errno));
  changed_ = true;
}

ThreadHonoursFileModes::~ThreadHonoursFileModes() {
  if (!changed_) return;
  __user_cap_data_struct data[2] = {};
  if (!capabilities(data)) return;
  data[0].effective = effective_[0];
  data[1].effective = effective_[1];
  (void)set_capabilities(data);
}

}  // namespace vm::test
