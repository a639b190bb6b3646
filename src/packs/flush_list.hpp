#pragma once
// What one sync must make durable before its records vouch for it: the
// listed files (installed by this run, or kept from an earlier one that may
// have failed before its flush) and their folders, and the folders that lost
// an entry, up to the instance folder's own folder (the run may have made it).
//
// Only the run's own files and folders are flushed. A flush of the whole file
// system would also wait for whatever other programs wrote and the system has
// not yet written out (minutes' worth may be held back), which can add
// seconds. The files are flushed once the downloads are over, many at once:
// a flush while downloads still run forces a journal commit per file, which
// holds those downloads back more than it saves; and the disk merges the
// cache flushes that wait at the same time, so flushing tens of thousands of
// files 16 at a time costs about three times what 128 at a time do.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace vm::packs {

namespace fs = std::filesystem;

// How many entries a sync flushes at once.
inline constexpr std::size_t kFlushWidth = 128;

class FlushList {
 public:
  explicit FlushList(fs::path root) : root_(std::move(root)) {}

  // A listed file below the root. Any thread.
  void add_file(const fs::path& file);
  // An entry below the root that was removed: its folders are flushed.
  void add_removed(const fs::path& entry);

  // Flushes the files, then the folders, `workers` at once on the run-time
  // (one after another without one). The first failure: "Flush error for {}: {}"
  // (the entry and the system's text).
  Status flush(Runtime* runtime, std::size_t workers);

 private:
  void add_folders_of(const fs::path& entry);  // under mu_

  fs::path root_;
  std::mutex mu_;
  std::vector<fs::path> files_;
  std::set<fs::path> folders_;
};

}  // namespace vm::packs
