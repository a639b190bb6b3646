#pragma once
// Helpers for the pack and sync tests, on top of the shared temp folder and
// event sink: plain file writes and reads, and the "download:file" statuses
// of one path.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vm::test
