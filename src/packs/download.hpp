#pragma once
// The verified download of one pack file (or asset archive) on the download
// engine: up to four attempts, with the page following along through
// "download:file" and "download:progress".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "transfer/download_runner.hpp"
#include "transfer/file_download.hpp"
#include "transfer/file_transfer.hpp"
#include "packs/pack_records.hpp"
#include "service/http_client.hpp"

namespace vm::packs {

namespace fs = std::filesystem;

inline constexpr int kMaxDownloadAttempts = 4;
inline constexpr std::size_t kDownloadConcurrency = 16;

// The engine's FileStreamer over the shared client (or any HttpClient).
class ClientStreamer final : public transfer::FileStreamer {
 public:
  explicit ClientStreamer(std::function<Result<service::HttpClient*>()> client) : client_(std::move(client)) {}
  Result<service::StreamOutcome> stream(const service::HttpRequest& request,
                                        const service::StreamCallbacks& callbacks) override;

 private:
  std::function<Result<service::HttpClient*>()> client_;
};

// Everything a download needs from outside: the engine's and the page.
struct DownloadEnv : transfer::FileDownloadEnv {
  AppHandle* app = nullptr;  // events
};

// The counters one synchronisation shares among its downloads.
struct DownloadCounters {
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> bytes_done{0};
};

struct DownloadJob {
  fs::path base;  // the instance folder
  PackFile file;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

inline constexpr const char* kDownloadCancelled = "Download cancelled";

// Success: the target holds exactly the manifest's bytes. Otherwise the
// refusal of the path check, "Download failed for {} after {} attempts: {}",
// or kDownloadCancelled when `cancel` was set.
Status download_pack_file(const DownloadEnv& env, const DownloadJob& job, DownloadCounters& counters,
                          const transfer::CancelFlag* cancel = nullptr);

// Percent by bytes: 100 when the total is 0, capped at 100.
float byte_percent(std::uint64_t done, std::uint64_t total);
// The member "percent": the shortest decimal that reads back as the same
// 32-bit float; null when not finite.
void write_percent_field(Json& object, float percent);

struct DownloadProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string file;
  float percent = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
};
Json download_progress_json(const DownloadProgress& progress);
void emit_download_progress(AppHandle& app, const DownloadProgress& progress);
void emit_download_file_status(AppHandle& app, std::string_view path, std::string_view status);

}  // namespace vm::packs
