#pragma once
// `download_java`: installs or repairs the Java runtime of one major. Listed
// files that are already correct stay; the others are fetched (largest first,
// a bounded number at once) into "<target>.part", checked for size and
// SHA-256, and only then moved into place; a download that fails takes its
// ".part" file with it. Files that have to be executable are made so as they
// are moved in (the manifest carries no modes). Once every file succeeded,
// whatever the manifest does not list is removed.
//
// One download per runtime folder runs at a time (a second waits). When a
// file fails, the downloads still going are cancelled and awaited before the
// answer: no writer outlives its run.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "game/java_manifest.hpp"
#include "packs/download.hpp"

namespace vm::game {

inline constexpr std::size_t kJavaDownloadConcurrency = 12;
inline constexpr const char* kJavaProgressEvent = "java:progress";
inline constexpr const char* kJavaDownloadCancelled = "Java download cancelled";

struct JavaProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  float percent = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
};
// {"done","total","percent","downloaded_bytes","total_bytes"} in that order.
Json java_progress_json(const JavaProgress& progress);
void emit_java_progress(AppHandle& app, const JavaProgress& progress);

// Size descending, then path ascending by bytes.
std::vector<JavaFileEntry> order_java_downloads(std::vector<JavaFileEntry> files);


// The counters one download_java call shares with its file downloads.
struct JavaRunCounters {
  std::uint64_t total = 0;
  std::uint64_t total_bytes = 0;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> bytes{0};
};

// One file, one attempt, bounded like a pack file's (stall time-out,
// minimum rate, a small file's deadline). Success: the target holds exactly the listed bytes.
Status download_java_file(AppHandle& app, const transfer::FileDownloadEnv& env, const fs::path& runtime_dir,
                          const JavaFileEntry& entry, JavaRunCounters& counters,
                          const transfer::CancelFlag* cancel = nullptr);

struct JavaDownloadDeps {
  JavaManifestSource manifest;
  transfer::FileStreamer* http = nullptr;
  Clock* clock = &system_clock();  // stall and rate checks
  transfer::DownloadLimits limits;
  std::size_t concurrency = kJavaDownloadConcurrency;
};

Status download_java(AppHandle& app, const JavaDownloadDeps& deps, std::uint8_t major);

}  // namespace vm::game
