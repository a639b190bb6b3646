// The dispatcher against a fake service that trickles every social answer
// (one byte a second: each call waits for hours): however many of the page's
// calls wait, every other command still starts and answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/command_registry.hpp"
#include "app/dispatcher.hpp"
#include "devservice/dev_service.hpp"
#include "support/service_env.hpp"

namespace vm::app {
namespace {

using namespace std::chrono_literals;

// Far past the run-time's pool cap (256 workers by default).
constexpr std::size_t kWaitingCalls = 300;

const char* const kSocialCommands[][2] = {
    {"get_friends_online", "/friends/online"},
    {"get_dashboard", "/launcher/dashboard"},
    {"get_unread_count", "/notifications/unread-count"},
    {"get_cases_overlay", "/cases/overlay"},
};

devservice::Options roomy_service() {
  devservice::Options options;
  options.request_threads = kWaitingCalls + 32;  // every held answer keeps a server thread
  return options;
}

// Counts the answers of many calls, from whichever threads give them.
class Answers {
 public:
  ReplyFn fn() {
    return [this](bool, Json) {
      {
        std::lock_guard lock(mu_);
        ++count_;
      }
      changed_.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  bool wait_for(std::size_t n, std::chrono::seconds deadline) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, deadline, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

struct Single {
  std::promise<std::pair<bool, Json>> answer;
  ReplyFn fn() {
    return [this](bool ok, Json value) { answer.set_value({ok, std::move(value)}); };
  }
};

// Stops the service when the test ends however it ends, so no trickled call
// keeps the run-time's drain waiting for minutes.
struct StopService {
  devservice::DevService& service;
  ~StopService() { service.stop(); }
};

TEST(TricklingService, EveryOtherCommandAnswersWhileHundredsOfCallsWait) {
  // Declared before the service and its run-time: they outlive every call.
  CommandTable table;
  register_all_commands(table);
  Answers social;
  Single settings, user, packs;

  test::ServiceEnv env(roomy_service());
  StopService stop_at_end{env.service()};
  env.sign_in("player");
  auto& svc = env.service();
  // One byte a second of a long answer: data keeps coming, so no read
  // time-out ends a call, and none ends before the service stops.
  auto body = std::make_shared<const std::string>(std::string(100'000, ' ') + "[]");
  devservice::Reply trickle = devservice::Reply::shared(200, "application/json", body);
  trickle.chunk_bytes = 1;
  trickle.chunk_pause = 1s;
  for (const auto& [command, path] : kSocialCommands) {
    svc.script("GET", path, trickle, devservice::DevService::kAlways);
  }
  AppHandle& app = env.app();

  for (std::size_t i = 0; i < kWaitingCalls; ++i) {
    const char* command = kSocialCommands[i % std::size(kSocialCommands)][0];
    ASSERT_TRUE(dispatch_command(table, app, CommandCall{command, ArgPayload{false, Json::object()}, "main", social.fn()}));
  }
  // Every call is under way at the service at once: none waits for another to end.
  for (const auto& [command, path] : kSocialCommands) {
    ASSERT_TRUE(svc.wait_for("GET", path, kWaitingCalls / std::size(kSocialCommands), 120s))
        << path << ": " << svc.count("GET", path) << " calls reached the service";
  }

  // Settings (at once), the stored player (sign-in) and the pack list (play)
  // answer while all of them still wait.
  ASSERT_TRUE(dispatch_command(table, app, CommandCall{"load_settings", ArgPayload{false, Json::object()}, "main", settings.fn()}));
  ASSERT_TRUE(dispatch_command(table, app, CommandCall{"auth_get_stored_user", ArgPayload{false, Json::object()}, "main", user.fn()}));
  ASSERT_TRUE(dispatch_command(table, app, CommandCall{"list_packs", ArgPayload{false, Json::object()}, "main", packs.fn()}));

  for (Single* one : {&settings, &user, &packs}) {
    auto future = one->answer.get_future();
    ASSERT_EQ(future.wait_for(120s), std::future_status::ready) << "a command did not start while the calls waited";
    auto [ok, value] = future.get();
    EXPECT_TRUE(ok) << dump_compact(value);
  }
  EXPECT_EQ(social.count(), 0u) << "the trickled answers were still under way";

  // The service goes away: every trickled call ends (with its error), and the
  // run-time has nothing left to wait for.
  svc.stop();
  EXPECT_TRUE(social.wait_for(kWaitingCalls, 120s)) << social.count();
}

}  // namespace
}  // namespace vm::app
