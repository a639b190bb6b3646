/*
 * Writes a Java command line to a quoted argument file and sees to its removal. A file enters a
 * shared, mutex-guarded registry as soon as it is created, and leaves it when it is deleted.
 * Deletion comes from a detached thread after a delay, from a failed write, or from the exit
 * handler, which clears whatever is still registered. Java 8 and older bypass all of this and get
 * the list directly.
 */
#include "game/argfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"

namespace vm::game {
namespace {

// Argument files written and not yet deleted. Never destroyed: deletion
// threads may still run while the process ends.
struct PendingArgfiles {
  std::mutex mu;
  std::set<fs::path> paths;
};

PendingArgfiles& pending() {
  // The exit handlers are registered together with the registry, once, on its first use.
  static PendingArgfiles* registry = [] {
    auto* r = new PendingArgfiles;
    // The launcher ends through quick_exit; a plain exit is covered as well.
    std::at_quick_exit(remove_pending_argfiles);
    std::atexit(remove_pending_argfiles);
    return r;
  }();
  return *registry;
}

void remember(const fs::path& path) {
  auto& p = pending();
  std::lock_guard lock(p.mu);
  p.paths.insert(path);
}

void remove_now(const fs::path& path) {
  std::error_code ignored;
  // The file goes before its entry, so an exit between the two steps still finds the path;
  // removing a missing file does no harm.
  fs::remove(path, ignored);
  auto& p = pending();
  std::lock_guard lock(p.mu);
  p.paths.erase(path);
}

std::uint64_t unix_nanos_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_text(std::strerror(errno));
    }
    // A write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string quote_argfile_arg(std::string_view arg) {
  std::string out;
  out.reserve(arg.size() + 2);
  out += '"';
  // For example, the argument a\b becomes "a\\b" with its quotes, and an empty argument becomes
  // "".
  for (char c : arg) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string argfile_content(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    out += quote_argfile_arg(a);
    out += '\n';
  }
  return out;
}

std::string argfile_name(std::uint64_t pid, std::uint64_t unix_nanos) {
  return fmt::format("{}{}-{}{}", kArgfilePrefix, pid, unix_nanos, kArgfileSuffix);
}

Status write_argfile_at(const fs::path& path, const std::vector<std::string>& args) {
  // O_EXCL makes an existing file an error, and O_CLOEXEC keeps the descriptor out of programs
  // started meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_text(std::strerror(errno));
  // Registered only after the open succeeded, so a file that was already there is never deleted,
  // and before writing, so an exit midway still removes the partial file.
  remember(path);
  Status written = write_all(fd, argfile_content(args));
  // The descriptor is closed even after a failed write, but a close error is reported only when
  // the write itself succeeded, keeping the first cause.
  if (::close(fd) != 0 && written) written = fail_text(std::strerror(errno));
  if (!written) remove_now(path);
  return written;
}

Result<fs::path> write_argfile(const fs::path& instance_dir, const std::vector<std::string>& args) {
  fs::path path = instance_dir / argfile_name(static_cast<std::uint64_t>(::getpid()), unix_nanos_now());
  VM_TRY(write_argfile_at(path, args));
  return path;
}

void delete_argfile_later(const fs::path& path, Sleeper& sleeper) {
  // The path stays registered during the wait, so an exit in that time removes the file.
  sleeper.sleep_for(kArgfileDeleteDelay);
  remove_now(path);
}

void start_argfile_deletion(const fs::path& path) {
  try {
    // The path is captured by copy because the detached thread outlives the caller's reference.
    std::thread([path] { delete_argfile_later(path, real_sleeper()); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the file goes at launcher exit, or before the next launch.
  }
}

void remove_pending_argfiles() {
  auto& p = pending();
  std::lock_guard lock(p.mu);
  // Errors are ignored per file, so one failure does not keep the others from being removed.
  for (const auto& path : p.paths) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  p.paths.clear();
}

Result<JavaProcessArguments> java_process_arguments(std::uint8_t java_major, const fs::path& instance_dir,
                                                    std::vector<std::string> list,
                                                    const ArgfileDeletion& schedule_deletion) {
  JavaProcessArguments out;
  if (java_major <= 8) {
    out.args = std::move(list);
    return out;
  }
  auto path = write_argfile(instance_dir, list);
  if (!path) return fail("Failed to write @argfile: {}", path.error());
  out.args.push_back("@" + to_valid_utf8(path->string()));
  out.argfile = *path;
  // The delay counts from here, not from the start of Java. With an empty function, the file stays
  // until launcher exit.
  if (schedule_deletion) schedule_deletion(*path);
  return out;
}

}  // namespace vm::game
