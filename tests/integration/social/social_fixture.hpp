#pragma once
// The fake service on loopback with a player signed in, for the social
// commands; answers are compared as the exact compact text the page gets.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devservice/launch_demo_pack.hpp"
#include "devservice/social_routes.hpp"
#include "support/service_env.hpp"

namespace vm::social::test {

class SocialTest : public ::testing::Test {
 protected:
  explicit SocialTest(service::ClientOptions client = {}) {
    env_ = std::make_unique<vm::test::ServiceEnv>(devservice::Options{}, std::move(client));
    tokens_ = env_->sign_in("player");
  }

  devservice::DevService& svc() { return env_->service(); }
  devservice::SocialState& social() { return svc().state<devservice::SocialState>(); }
  AppHandle& app() { return env_->app(); }
  std::string base(devservice::Side side) const { return env_->base(side); }
  const service::StoredTokens& tokens() const { return tokens_; }
  // The next answer of `path` on either base is `json_text` (200, JSON).
  void answer_with(const std::string& method, const std::string& path, const std::string& json_text) {
    svc().script(method, path, devservice::Reply::text(200, "application/json", json_text));
  }

  std::unique_ptr<vm::test::ServiceEnv> env_;
  service::StoredTokens tokens_;
};

// The compact text of an answer, or "error: {text}".
template <typename R>
std::string outcome(const R& result) {
  if (!result) return "error: " + result.error();
  return dump_compact(*result);
}

}  // namespace vm::social::test
