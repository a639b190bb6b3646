#include "service/token_vault.hpp"

#include "core/json.hpp"
#include "core/settings_store.hpp"
#include "core/text.hpp"
#include "platform/credentials.hpp"

namespace vm::service {

bool tokens_usable(const StoredTokens& tokens) {
  return !is_blank(tokens.access_token) && !is_blank(tokens.refresh_token);
}

bool tokens_sendable(const StoredTokens& tokens) {
  return !has_control_character(tokens.access_token) && !has_control_character(tokens.refresh_token);
}

std::string tokens_secret_text(const StoredTokens& tokens) { return dump_record(tokens); }

Result<std::optional<std::string>> VaultEntry::read() const { return store_->read(account_); }
Status VaultEntry::write(std::string_view secret) const { return store_->write(account_, secret); }
Result<bool> VaultEntry::remove() const { return store_->remove(account_); }

Result<VaultEntry> open_vault_entry(AppHandle& app, std::string_view account) {
  if (!app.credentials) return fail_text("Credential vault error: no credential store is available");
  if (account.empty()) return fail_text("Credential vault error: the account name is empty");
  return VaultEntry(*app.credentials, std::string(account));
}

Result<StoredTokens> load_stored_tokens(AppHandle& app) {
  auto entry = open_vault_entry(app, kAuthTokensAccount);
  if (!entry) return std::move(entry).take_error();
  auto secret = entry->read();
  if (!secret) return fail("No stored launcher session: {}", secret.error());
  if (!secret->has_value()) return fail("No stored launcher session: {}", platform::kNoEntryText);
  auto tokens = parse_record<StoredTokens>(**secret);
  if (!tokens) return fail("Invalid stored launcher tokens: {}", tokens.error());
  if (!tokens_usable(*tokens)) return fail_text("Stored launcher tokens are empty");
  if (!tokens_sendable(*tokens)) return fail("Invalid stored launcher tokens: {}", kTokenControlCharacter);
  return std::move(tokens).value();
}

Result<std::string> load_access_token(AppHandle& app) {
  auto tokens = load_stored_tokens(app);
  if (!tokens) return std::move(tokens).take_error();
  return std::move(tokens->access_token);
}

Status save_tokens_to_vault(AppHandle& app, const StoredTokens& tokens) {
  if (!tokens_usable(tokens)) return fail_text("Refusing to store empty launcher tokens");
  if (!tokens_sendable(tokens)) return fail("Refusing to store launcher tokens: {}", kTokenControlCharacter);
  const std::string secret = tokens_secret_text(tokens);
  auto entry = open_vault_entry(app, kAuthTokensAccount);
  if (!entry) return std::move(entry).take_error();
  Status written = entry->write(secret);
  if (!written) return fail("Credential vault save error: {}", written.error());
  return {};
}

Status store_tokens(AppHandle& app, const StoredTokens& tokens) {
  VM_TRY(save_tokens_to_vault(app, tokens));
  return remove_legacy_tokens(app);
}

Status remove_legacy_tokens(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return {};  // a missing settings file never blocks the token pair
  if (!(*store)->get(kLegacyTokensKey)) return {};
  // Callers have just written or deleted the pair in the credential store; a
  // legacy pair put back in memory would later be moved over it.
  Status saved =
      (*store)->transact([](Json& object) { object.erase(kLegacyTokensKey); }, OnSaveFailure::Keep);
  if (!saved) return fail("Store save error after token cleanup: {}", saved.error());
  return {};
}

Status clear_stored_tokens(AppHandle& app) {
  std::optional<std::string> delete_failure;
  if (auto entry = open_vault_entry(app, kAuthTokensAccount)) {
    auto removed = entry->remove();
    if (!removed) delete_failure = removed.error();
  }
  Status legacy = remove_legacy_tokens(app);
  if (delete_failure) return fail("Credential vault delete error: {}", *delete_failure);
  return legacy;
}

namespace {

// The legacy value as a pair, when it is an object holding two non-blank strings.
std::optional<StoredTokens> legacy_pair(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto access = value.find("access_token");
  auto refresh = value.find("refresh_token");
  if (access == value.end() || refresh == value.end() || !access->is_string() || !refresh->is_string())
    return std::nullopt;
  StoredTokens tokens{access->get<std::string>(), refresh->get<std::string>()};
  if (!tokens_usable(tokens) || !tokens_sendable(tokens)) return std::nullopt;
  return tokens;
}

}  // namespace

Status migrate_legacy_tokens(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return {};
  auto legacy = (*store)->get(kLegacyTokensKey);
  if (!legacy) return {};
  auto erase = [](Json& object) { object.erase(kLegacyTokensKey); };
  if (auto tokens = legacy_pair(*legacy)) {
    // The key stays until the pair is in the credential store, so a failed
    // write is tried again at the next start.
    VM_TRY(save_tokens_to_vault(app, *tokens));
    // The pair has moved: a failed save must not bring the key back, or a
    // later load would move this pair over a newer one.
    Status saved = (*store)->transact(erase, OnSaveFailure::Keep);
    if (!saved) return fail("Store save error after token migration: {}", saved.error());
    return {};
  }
  Status saved = (*store)->transact(erase);
  if (!saved) return fail("Store save error after token cleanup: {}", saved.error());
  return {};
}

}  // namespace vm::service
