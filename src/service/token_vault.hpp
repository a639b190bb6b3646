#pragma once
// The token vault: the player's token pair in the operating system's
// credential store (never in the settings file), and the move of a legacy
// pair out of the settings key "tokens".
//
// Every operation is a plain blocking call. Entries live under the service
// VAULT_SERVICE_NAME, one account each.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace vm::platform {
class CredentialStore;
}

namespace vm::service {

inline constexpr const char* VAULT_SERVICE_NAME = "Vornmarch Launcher";
inline constexpr const char* kAuthTokensAccount = "auth_tokens";
inline constexpr const char* kLegacyTokensKey = "tokens";

struct StoredTokens {
  std::string access_token;
  std::string refresh_token;
  static constexpr const char* kRecordName = "StoredTokens";
  static auto fields() {
    return std::tuple{rec::required("access_token", &StoredTokens::access_token),
                      rec::required("refresh_token", &StoredTokens::refresh_token)};
  }
  bool operator==(const StoredTokens&) const = default;
};

// Both tokens non-blank (tokens themselves are never trimmed).
bool tokens_usable(const StoredTokens& tokens);
// Neither token holds a control character: a line break in a bearer token
// would add request headers of its own, so such a pair is never stored,
// loaded or sent.
bool tokens_sendable(const StoredTokens& tokens);
inline constexpr const char* kTokenControlCharacter = "a launcher token holds a control character";
// The secret: {"access_token":...,"refresh_token":...}, compact.
std::string tokens_secret_text(const StoredTokens& tokens);

// A handle of one credential-store entry; touches nothing until used.
class VaultEntry {
 public:
  VaultEntry(platform::CredentialStore& store, std::string account) : store_(&store), account_(std::move(account)) {}
  const std::string& account() const { return account_; }
  // The secret; nullopt when there is no such entry.
  Result<std::optional<std::string>> read() const;
  Status write(std::string_view secret) const;
  // true when an entry was deleted, false when there was none.
  Result<bool> remove() const;

 private:
  platform::CredentialStore* store_;
  std::string account_;
};

// "Credential vault error: {}" when the entry cannot be opened.
Result<VaultEntry> open_vault_entry(AppHandle& app, std::string_view account);

Result<StoredTokens> load_stored_tokens(AppHandle& app);
Result<std::string> load_access_token(AppHandle& app);
Status save_tokens_to_vault(AppHandle& app, const StoredTokens& tokens);
Status store_tokens(AppHandle& app, const StoredTokens& tokens);
Status remove_legacy_tokens(AppHandle& app);
// Deletes the stored pair and the legacy key. A missing entry is no error; any
// other delete failure is reported ("Credential vault delete error: {}"), so
// signing out never answers success while the tokens are still stored.
Status clear_stored_tokens(AppHandle& app);
// Moves a pair kept in the settings file into the credential store. A set-up
// job, run once at start: loading the tokens reads the credential store only.
Status migrate_legacy_tokens(AppHandle& app);

}  // namespace vm::service
