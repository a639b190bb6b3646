#pragma once
// Helpers for the pack and sync tests, on top of the shared temp folder and
// event sink: plain file writes and reads, and the "download:file" statuses
// of one path, and a clock that runs fast.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "support/recording_event_sink.hpp"

namespace vm::test {

inline void write_test_file(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_test_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// "download:file" statuses of one path, in order.
inline std::vector<std::string> download_statuses(const RecordingEventSink& sink, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& p : sink.payloads("download:file"))
    if (p.at("path") == path) out.push_back(p.at("status").get<std::string>());
  return out;
}

// Time that runs `factor` times faster than the machine's, so the 15 s stall
// and 20 s rate limits of a download arrive in well under a second.
class FastClock final : public Clock {
 public:
  explicit FastClock(int factor) : factor_(factor) {}
  std::chrono::steady_clock::time_point steady_now() override {
    return start_ + (std::chrono::steady_clock::now() - start_) * factor_;
  }
  std::int64_t unix_seconds() override { return 0; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int factor_;
};

}  // namespace vm::test
