// Peak memory of reading large service answers: how much one 8 MiB answer to
// get_friends_online raises the launcher's peak resident memory, nested
// ("[" repeated, or {"a": repeated) or flat (a long list of friends), and four
// such answers read at once (the page's polls overlap). The fake service runs
// in this process; each scenario runs in a fresh child process of its own
// (the launcher side only), which warms up with one small call, notes its
// resident memory, reads the answer, writes the page's reply from it as the
// shell does, and reports its peak minus the memory it started from.
// Usage: social_answer_memory_bench [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "platform/linux/page_channel.hpp"
#include "service/api_routes.hpp"
#include "service/token_vault.hpp"
#include "social/friends.hpp"
#include "support/fake_credential_store.hpp"
#include "support/headless_app.hpp"

extern char** environ;

using namespace vm;

namespace {

constexpr std::size_t kAnswerBytes = 8u * 1024 * 1024;  // the body cap

// "VmRSS" or "VmHWM" of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

std::string nested_arrays() { return std::string(kAnswerBytes, '['); }

std::string nested_objects() {
  std::string out;
  out.reserve(kAnswerBytes);
  while (out.size() + 5 <= kAnswerBytes) out += "{\"a\":";
  return out;
}

// A valid list of friends, just under the cap, every text distinct.
std::string flat_friends() {
  std::string out = "[";
  for (std::size_t i = 0;; ++i) {
    std::string item = fmt::format(
        R"({{"user":{{"uuid":"{:08x}-1a3b-4c5d-8e7f-9a0b1c2d3e4f","username":"Player{}","skin_url":)"
        R"("https://skins.example/{}.png","cape_url":null,"privilege":"member","role":"user"}},)"
        R"("is_online":true,"is_playing":{},"pack_name":"Pack {}","pack_id":"pack-{}"}})",
        i, i, i, i % 2 == 0 ? "true" : "false", i % 7, i % 7);
    if (out.size() + item.size() + 2 > kAnswerBytes) break;
    if (i > 0) out += ',';
    out += item;
  }
  out += ']';
  return out;
}

// The smallest friends the records accept, many of them.
std::string short_friends() {
  std::string out = "[";
  for (std::size_t i = 0;; ++i) {
    std::string item = fmt::format(
        R"({{"user":{{"uuid":"{}","username":"n","privilege":"p","role":"r"}},"is_online":true,"is_playing":false}})", i);
    if (out.size() + item.size() + 2 > kAnswerBytes) break;
    if (i > 0) out += ',';
    out += item;
  }
  out += ']';
  return out;
}

// A flat list of empty arrays: the most values per byte.
std::string empty_arrays() {
  std::string out = "[";
  while (out.size() + 4 <= kAnswerBytes) out += "[],";
  out += "[]]";
  return out;
}

struct Scenario {
  const char* name;
  std::string (*body)();
  int parallel;
};

const Scenario kScenarios[] = {
    {"nested [", nested_arrays, 1},
    {"nested {\"a\":", nested_objects, 1},
    {"flat friends list", flat_friends, 1},
    {"flat list of short friends", short_friends, 1},
    {"flat list of empty arrays", empty_arrays, 1},
    {"nested [, four at once", nested_arrays, 4},
    {"flat friends list, four at once", flat_friends, 4},
};

// The launcher side, in a child process: prints the raise of the peak in KiB.
int run_client(const std::string& primary, const std::string& mirror, const std::string& access,
               const std::string& refresh, int parallel) {
  test::FakeCredentialStore store;
  service::RouteState routes;
  service::Api api({primary, mirror}, routes);
  test::HeadlessApp headless;
  AppHandle& app = headless.handle();
  app.api = &api;
  app.credentials = &store;
  store.put(service::kAuthTokensAccount, service::tokens_secret_text({access, refresh}));

  // The warm-up call gets the seeded friends: client, pool and TLS are set up.
  if (auto warm = social::get_friends_online(app); !warm) {
    std::fprintf(stderr, "warm-up failed: %s\n", warm.error().c_str());
    return 1;
  }
  const long before = status_kib("VmRSS");
  std::vector<std::thread> threads;
  for (int i = 0; i < parallel; ++i) {
    threads.emplace_back([&app] {
      auto answer = social::get_friends_online(app);
      // The reply the page gets, written as the shell writes it.
      std::string reply = answer ? platform::linux_shell::reply_envelope(true, std::move(*answer)) : answer.error();
      if (reply.empty()) std::fprintf(stderr, "empty reply\n");
    });
  }
  for (auto& t : threads) t.join();
  std::printf("%ld\n", status_kib("VmHWM") - before);
  return 0;
}

long run_scenario(const char* self, devservice::DevService& svc, const service::StoredTokens& tokens,
                  const Scenario& scenario, const std::shared_ptr<const std::string>& body) {
  svc.clear_scripts();
  // The warm-up gets the seeded list; every later request gets the answer.
  svc.script("GET", "/friends/online", devservice::Reply::route_after(std::chrono::milliseconds(0)));
  svc.script("GET", "/friends/online", devservice::Reply::shared(200, "application/json", body),
             devservice::DevService::kAlways);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {self,
                                   "client",
                                   svc.base(devservice::Side::Primary),
                                   svc.base(devservice::Side::Mirror),
                                   tokens.access_token,
                                   tokens.refresh_token,
                                   std::to_string(scenario.parallel)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "client")
    return run_client(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]));

  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  devservice::DevService svc;
  if (auto started = svc.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto pair = svc.auth().issue("player");
  service::StoredTokens tokens{pair.access_token, pair.refresh_token};

  std::printf("Raise of the launcher's peak resident memory by 8 MiB answers to get_friends_online\n");
  std::printf("(median of %d runs, each in a fresh process)\n\n", runs);
  std::printf("%-34s %12s\n", "answer", "peak raise");
  for (const auto& scenario : kScenarios) {
    auto body = std::make_shared<const std::string>(scenario.body());
    std::vector<long> raises;
    for (int r = 0; r < runs; ++r) raises.push_back(run_scenario(argv[0], svc, tokens, scenario, body));
    std::sort(raises.begin(), raises.end());
    const long median = raises[raises.size() / 2];
    if (median < 0) std::printf("%-34s %12s\n", scenario.name, "failed");
    else std::printf("%-34s %8.1f MiB\n", scenario.name, static_cast<double>(median) / 1024.0);
  }
  svc.stop();
  return 0;
}
