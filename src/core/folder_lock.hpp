#pragma once
// One run per folder at a time: syncing a pack instance or downloading a Java
// runtime rewrites the whole folder, so two runs over it must not overlap.

#include <filesystem>
#include <memory>
#include <mutex>

namespace vm {

// The process-wide lock of a folder, keyed by its canonical path (two
// spellings of one folder share a lock). Created on first use, never dropped.
std::shared_ptr<std::mutex> folder_lock(const std::filesystem::path& folder);

}  // namespace vm
