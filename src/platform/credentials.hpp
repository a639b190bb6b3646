#pragma once
// The operating system's credential store, entries named by account under the
// fixed service "Vornmarch Launcher".
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vm::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret; nullopt when there is no such entry; an error when the store
  // cannot be reached or answers with another failure.
  virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
  virtual Status write(std::string_view account, std::string_view secret) = 0;
  // true when an entry was deleted, false when there was none.
  virtual Result<bool> remove(std::string_view account) = 0;
};

// The description the store gives for "no such entry" (used in texts).
inline constexpr const char* kNoEntryText = "No matching entry found in secure storage";

}  // namespace vm::platform
