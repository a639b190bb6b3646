#pragma once
// For integration tests that talk to the fake service: the two loopback
// servers of a DevService, an API over them with its own route state and
// client, and a headless application handle that uses it (with an in-memory
// credential store; swap in another one when a test needs the real keyring).
//
// Header-only: the test must link vm_service and vm_devservice (integration
// tests do).
#include <memory>
#include <stdexcept>
#include <string>

#include "core/settings_store.hpp"
#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "service/api_routes.hpp"
#include "service/player_session.hpp"
#include "service/token_vault.hpp"
#include "support/fake_credential_store.hpp"
#include "support/headless_app.hpp"

namespace vm::test {

class ServiceEnv {
 public:
  explicit ServiceEnv(devservice::Options options = {}, service::ClientOptions client = {})
      : service_(std::move(options)) {
    if (auto started = service_.start(); !started) throw std::runtime_error(started.error());
    api_ = std::make_unique<service::Api>(service_.bases(), routes_, std::move(client));
    app().api = api_.get();
    app().credentials = &store_;
  }

  devservice::DevService& service() { return service_; }
  AppHandle& app() { return headless_.handle(); }
  HeadlessApp& headless() { return headless_; }
  service::Api& api() { return *api_; }
  service::RouteState& routes() { return routes_; }
  FakeCredentialStore& store() { return store_; }
  std::string base(devservice::Side side) const { return service_.base(side); }

  std::shared_ptr<SettingsStore> settings() {
    auto store = open_settings_store(app());
    if (!store) throw std::runtime_error(store.error());
    return *store;
  }

  // Signs `username` in without the login command: the service's tokens in
  // the credential store and the player under "user".
  service::StoredTokens sign_in(const std::string& username) {
    auto pair = service_.auth().issue(username);
    service::StoredTokens tokens{pair.access_token, pair.refresh_token};
    if (auto stored = service::store_tokens(app(), tokens); !stored) throw std::runtime_error(stored.error());
    auto account = service_.auth().account(username);
    if (!account) throw std::runtime_error("no such account: " + username);
    auto user = read_record<service::User>(account->profile_json());
    if (!user) throw std::runtime_error(user.error());
    settings()->set(service::kUserKey, service::write_user_value(*user));
    return tokens;
  }

  service::StoredTokens stored_tokens() {
    auto secret = store_.get(service::kAuthTokensAccount);
    if (!secret) return {};
    auto tokens = parse_record<service::StoredTokens>(*secret);
    return tokens ? *tokens : service::StoredTokens{};
  }

 private:
  FakeCredentialStore store_;
  devservice::DevService service_;
  service::RouteState routes_;
  std::unique_ptr<service::Api> api_;
  // Last, so it goes first: its run-time drains the tasks that still use the
  // API, the store and the service above.
  HeadlessApp headless_;
};

}  // namespace vm::test
