#pragma once
// Small operating-system services.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace vm::platform {

class System {
 public:
  virtual ~System() = default;
  // Total physical memory in bytes; 0 when the query fails.
  virtual std::uint64_t total_memory_bytes() = 0;
  // Opens an address in the default browser (never through a shell).
  virtual Status open_uri(std::string_view uri) = 0;
  virtual std::optional<std::filesystem::path> current_exe() = 0;
};

}  // namespace vm::platform
