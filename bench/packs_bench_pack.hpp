#pragma once
// A headless launcher pointed at a fake service, for the sync benchmarks.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devservice/packs_routes.hpp"
#include "packs/packs_commands.hpp"
#include "service/api_routes.hpp"
#include "support/fake_credential_store.hpp"
#include "support/headless_app.hpp"

namespace vm::bench {

class NoSleep final : public transfer::RetryWaiter {
 public:
  bool wait(std::chrono::milliseconds, const transfer::CancelFlag* cancel) override {
    return transfer::is_cancelled(cancel);
  }
};

// The launcher side: an application over the given API bases, and the sync's
// parts with the test verifying key.
class BenchLauncher {
 public:
  explicit BenchLauncher(std::vector<std::string> bases)
      : api_(std::move(bases), routes_), streamer_([this] { return api_.client(); }) {
    app().api = &api_;
    app().credentials = &store_;
    deps_ = packs::sync_deps_for(app(), streamer_);
    auto key = devservice::test_verifying_key_hex();
    if (!key) throw std::runtime_error(key.error());
    deps_.key = packs::VerifyingKey{*key};
  }
  AppHandle& app() { return headless_.handle(); }
  std::filesystem::path instances() const { return headless_.data_dir() / "instances"; }
  Status sync(const std::string& pack_id) { return packs::download_pack(app(), deps_, pack_id, {}); }
  // The recorded events of earlier runs would count as memory of the next.
  void clear_events() { headless_.events().clear(); }
  const test::RecordingEventSink& events() { return headless_.events(); }
  packs::SyncDeps& deps() { return deps_; }

 private:
  test::HeadlessApp headless_;
  test::FakeCredentialStore store_;
  service::RouteState routes_;
  service::Api api_;
  packs::ClientStreamer streamer_;
  packs::SyncDeps deps_;
};

}  // namespace vm::bench
