#include "packs/flush_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "transfer/download_runner.hpp"
#include "transfer/part_file.hpp"

namespace vm::packs {
namespace {

// A file's data and size, or a folder's entries, on the disk. A link at a
// file's place is never followed; a folder may be one the player linked to
// another disk (the instances folder, say), and flushing where it leads
// changes nothing there.
Status flush_entry(const fs::path& path, bool folder) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW));
  int rc = fd < 0 ? -1 : (folder ? ::fsync(fd) : ::fdatasync(fd));
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (rc != 0) return fail("Flush error for {}: {}", path.string(), transfer::os_error(err));
  return {};
}

}  // namespace

void FlushList::add_folders_of(const fs::path& entry) {
  const fs::path top = root_.parent_path();
  for (fs::path folder = entry.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    // Once a folder is in, so are the ones above it.
    if (!folders_.insert(folder).second || folder == top) break;
    if (folder == root_) {
      folders_.insert(top);
      break;
    }
  }
}

void FlushList::add_file(const fs::path& file) {
  std::lock_guard lock(mu_);
  files_.push_back(file);
  add_folders_of(file);
}

void FlushList::add_removed(const fs::path& entry) {
  std::lock_guard lock(mu_);
  add_folders_of(entry);
}

Status FlushList::flush(Runtime* runtime, std::size_t workers) {
  struct Entry {
    fs::path path;
    bool folder;
  };
  auto entries = std::make_shared<std::vector<Entry>>();
  {
    std::lock_guard lock(mu_);
    entries->reserve(files_.size() + folders_.size());
    for (auto& file : files_) entries->push_back(Entry{file, false});
    for (const auto& folder : folders_) entries->push_back(Entry{folder, true});
  }
  // Up to a few dozen entries per task, since the runner's hand-over costs
  // more than a flush of a file already on the disk; yet enough tasks that
  // every worker has some.
  constexpr std::size_t kMostPerTask = 32;
  const std::size_t per_task = std::clamp<std::size_t>(entries->size() / (workers * 4 + 1), 1, kMostPerTask);
  std::vector<transfer::BoundedRunner::Task> tasks;
  for (std::size_t begin = 0; begin < entries->size(); begin += per_task) {
    const std::size_t end = std::min(entries->size(), begin + per_task);
    tasks.push_back([entries, begin, end](const transfer::CancelFlag& cancel) -> Status {
      for (std::size_t i = begin; i < end && !cancel.cancelled(); ++i)
        VM_TRY(flush_entry((*entries)[i].path, (*entries)[i].folder));
      return {};
    });
  }
  return transfer::BoundedRunner(runtime, workers, "Flush error").run(std::move(tasks));
}

}  // namespace vm::packs
