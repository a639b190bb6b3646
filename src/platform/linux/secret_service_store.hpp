#pragma once
// The credential store on the Secret Service (libsecret; gnome-keyring and
// others). Entries carry the string attributes "service" ("Vornmarch
// Launcher") and "account". Only `app` includes this header.
//
// There is no plain-text fallback: when no Secret Service is reachable every
// operation fails with a text saying so. A locked keyring is an error, never
// "no such entry", and nothing here prompts to unlock it. Every call is
// bounded by `timeout` (the calls run asynchronously on a private main
// context and are cancelled when it passes).
#include <chrono>
#include <memory>
#include <string>

#include "platform/credentials.hpp"

namespace vm::platform::linux_secret {

struct SecretStoreOptions {
  std::chrono::milliseconds timeout{20'000};
  // The "service" attribute of every entry. Tests give their own so that
  // parallel runs against one keyring never share entries.
  std::string service = "Vornmarch Launcher";
};

// Secrets longer than this (in UTF-16 code units) are refused, the same
// limit on every platform.
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

std::unique_ptr<CredentialStore> make_secret_service_store(SecretStoreOptions options = {});

}  // namespace vm::platform::linux_secret
