#pragma once
// The one download engine of pack files, asset archives and Java runtime
// files: a number of attempts, each a GET streamed into "<target>.part" with
// size and SHA-256 checked on the fly, moved into place only when both hold.
// Every attempt is bounded: it fails when no data arrives for the stall
// time-out, a large file also when it streams slower than the minimum rate,
// and a small one when it is still short at its deadline (the time its size
// takes at the minimum rate, never less than the rate check's first wait),
// so a body that trickles a byte now and then never holds a run. What the page hears and how the texts are worded is the caller's
// (FileDownloadEvents, FileDownloadTexts).
//
// Durability: nothing here flushes. A file is flushed where a record will
// vouch for it (a sync flushes its files before it writes its records); a
// Java runtime has no record, every check hashes its files anew.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "transfer/download_runner.hpp"
#include "transfer/file_transfer.hpp"

namespace vm::transfer {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kRetryDelayStep{500};
inline constexpr std::chrono::seconds kStallTimeout{15};
inline constexpr std::uint64_t kSlowCheckMinSize = 1'048'576;
inline constexpr std::chrono::seconds kSlowCheckAfter{20};
inline constexpr std::chrono::seconds kSlowCheckWindow{12};
inline constexpr std::uint64_t kMinDownloadRate = 131'072;
inline constexpr std::uint64_t kProgressStep = 262'144;

// The bounds of one attempt; tests shorten them.
struct DownloadLimits {
  std::chrono::seconds stall_timeout = kStallTimeout;
  std::uint64_t slow_check_min_size = kSlowCheckMinSize;
  std::chrono::seconds slow_check_after = kSlowCheckAfter;
  std::chrono::seconds slow_check_window = kSlowCheckWindow;
  std::uint64_t min_rate = kMinDownloadRate;
};

// How long the body of a file below the rate check's size may take.
std::chrono::seconds small_file_deadline(const DownloadLimits& limits, std::uint64_t size);

// The engine's view of the outside: the client, time, and the bearer token.
struct FileDownloadEnv {
  FileStreamer* http = nullptr;
  Clock* clock = nullptr;                      // stall and rate checks
  RetryWaiter* waiter = &real_retry_waiter();  // waits between attempts
  DownloadLimits limits;
  // The stored access token, or the token store's error text.
  std::function<Result<std::string>()> load_access_token;
  // Whether an address may carry the bearer token (one of the API origins).
  std::function<bool(std::string_view url)> may_carry_token;
};

// The texts in which the callers differ; each takes the manifest path and
// the system's or client's text where it has a placeholder.
struct FileDownloadTexts {
  const char* create_dirs;  // one placeholder: the system's text
  const char* no_answer;    // one placeholder: the path
};

struct FileDownloadSpec {
  std::string path;  // as the manifest lists it, for texts
  fs::path target;   // already checked
  fs::path temp;     // the ".part" file beside it
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  bool wants_token = false;
  int attempts = 1;
  // A failed attempt takes its bytes back out of the shared counter.
  bool take_back = true;
  // Made executable as it is moved in, judged by the path and the first bytes.
  std::function<bool(std::string_view head)> executable;
};

// What the page hears of one file; all optional but on_progress and on_done.
class FileDownloadEvents {
 public:
  virtual ~FileDownloadEvents() = default;
  virtual void on_attempt() {}
  // A chunk was counted: `counter` is the shared byte counter's new value;
  // `step` says a progress step was passed, else the body just reached its size.
  virtual void on_progress(std::uint64_t counter, bool step) = 0;
  // After a failed attempt; `counter` is the counter once the attempt's bytes
  // were taken back (`counted` of them, 0 when nothing was counted).
  virtual void on_failed_attempt(std::uint64_t counted, std::uint64_t counter) {
    (void)counted;
    (void)counter;
  }
  virtual void on_retry(AttemptFailureKind kind) { (void)kind; }
  virtual void on_done() = 0;
  virtual void on_given_up() {}
};

struct FileDownloadFailure {
  std::string text;  // the last attempt's
  bool cancelled = false;
};

// Runs the attempts; nothing on success (the target holds the listed bytes).
std::optional<FileDownloadFailure> download_verified_file(const FileDownloadEnv& env, const FileDownloadSpec& spec,
                                                          const FileDownloadTexts& texts,
                                                          std::atomic<std::uint64_t>& bytes_counter,
                                                          FileDownloadEvents& events, const CancelFlag* cancel);

}  // namespace vm::transfer
