// A host that goes dark under a kept-alive connection: the next request on
// it gives up in about the connect time-out, while a live service that takes
// its time still gets the whole read time-out.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "devservice/dev_service.hpp"
#include "service/api_routes.hpp"
#include "service/http_client.hpp"

extern char** environ;

namespace vm::service {
namespace {

using devservice::Reply;
using devservice::Side;
using namespace std::chrono_literals;

// Brings the loopback device of the calling thread's network namespace up or
// down; down, every packet on it is dropped, as by a host gone dark.
bool set_loopback(bool up) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    if (up)
      req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    else
      req.ifr_flags = static_cast<short>(req.ifr_flags & ~IFF_UP);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  }
  ::close(fd);
  return ok;
}

ClientOptions short_connect_options() {
  ClientOptions options;
  options.connect_timeout = 1s;
  // Far longer than the connect time-out: a request that waits for it has
  // not been given up by the connection.
  options.read_timeout = 120s;
  return options;
}

// Runs nft with `args`; its standard output, or nullopt when it failed.
std::optional<std::string> nft(std::vector<std::string> args) {
  args.insert(args.begin(), "nft");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "nft", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Every packet to or from `port` is dropped, as by a host gone dark; the
// source ports of the connections opened to it meanwhile are kept in a set,
// and those of the connections that carried a request in another.
bool black_hole(int port) {
  const std::string p = std::to_string(port);
  return nft({"add", "table", "inet", "dark"}) &&
         nft({"add", "set", "inet", "dark", "opened", "{ type inet_service; flags dynamic; }"}) &&
         nft({"add", "set", "inet", "dark", "used", "{ type inet_service; flags dynamic; }"}) &&
         nft({"add", "chain", "inet", "dark", "out", "{ type filter hook output priority 0; }"}) &&
         nft({"add", "rule", "inet", "dark", "out", "tcp", "dport", p, "tcp", "flags", "syn", "/", "syn,ack", "update",
              "@opened", "{ tcp sport }"}) &&
         nft({"add", "rule", "inet", "dark", "out", "tcp", "dport", p, "tcp", "flags", "&", "psh", "==", "psh", "update",
              "@used", "{ tcp sport }"}) &&
         nft({"add", "rule", "inet", "dark", "out", "tcp", "dport", p, "drop"}) &&
         nft({"add", "rule", "inet", "dark", "out", "tcp", "sport", p, "drop"});
}

// Connections opened to the black-holed port ("opened"), or that sent it
// data ("used"); -1 when the set cannot be read.
int connections_in_the_dark(const char* which = "opened") {
  auto listed = nft({"-j", "list", "set", "inet", "dark", which});
  if (!listed) return -1;
  auto doc = parse_json_strict(*listed);
  if (!doc || !doc->contains("nftables")) return -1;
  for (const auto& item : (*doc)["nftables"]) {
    if (!item.contains("set")) continue;
    const auto& set = item["set"];
    return set.contains("elem") ? static_cast<int>(set["elem"].size()) : 0;
  }
  return -1;
}

constexpr const char* kReadTimeoutText = "nothing received";

// Runs `body` with the fake service started in a network namespace of its
// own, on a thread of its own: the namespace belongs to that thread alone and
// to what it starts, the service's threads and the client's connections.
// False when no namespace can be made (`outcome` says why).
bool in_own_namespace(std::string& outcome, const std::function<void(devservice::DevService&)>& body) {
  bool made = true;
  std::thread probe([&] {
    if (::unshare(CLONE_NEWNET) != 0 || !set_loopback(true)) {
      made = false;
      outcome = std::strerror(errno);
      return;
    }
    devservice::DevService service(devservice::Options{});
    if (auto st = service.start(); !st) {
      outcome = "start: " + st.error();
      return;
    }
    body(service);
    service.stop();
  });
  probe.join();
  return made;
}

TEST(DarkHost, ARequestOnAKeptConnectionGivesUpInAboutTheConnectTimeOut) {
  std::string outcome;
  const bool skipped = !in_own_namespace(outcome, [&](devservice::DevService& service) {
    service.script("GET", "/ping", Reply::text(200, "text/plain", "pong"), devservice::DevService::kAlways);
    auto client = HttpClient::build(short_connect_options());
    if (!client) {
      outcome = "client: " + client.error();
      return;
    }
    HttpRequest request;
    request.url = service.base(Side::Primary) + "/ping";
    auto first = (*client)->send(request);
    if (!first || first->body != "pong") {
      outcome = "first request: " + (first ? first->body : first.error());
      return;
    }
    set_loopback(false);
    auto second = (*client)->send(request);
    set_loopback(true);
    outcome = second ? "answered: " + second->body : second.error();
  });
  if (skipped) GTEST_SKIP() << "no network namespace of its own: " << outcome;
  // A transport failure of the kept connection itself ("Recv failure:
  // Connection timed out"), not the read time-out, nor a new connection.
  EXPECT_EQ(outcome.find(kReadTimeoutText), std::string::npos) << outcome;
  EXPECT_EQ(outcome.find("connect to"), std::string::npos) << outcome;
  EXPECT_EQ(outcome.find("answered"), std::string::npos) << outcome;
  EXPECT_FALSE(outcome.empty());
}

// The failover: the request that found the primary dark under its kept
// connection goes to the mirror at once; it opens no new connection to the
// primary, which would cost another connect time-out.
TEST(DarkHost, TheRequestThatFoundAHostDarkGoesStraightToTheOtherBase) {
  std::string outcome;
  int opened = -1;
  std::size_t mirror_pings = 0;
  const bool skipped = !in_own_namespace(outcome, [&](devservice::DevService& service) {
    service.script("GET", "/ping", Reply::text(200, "application/json", "\"pong\""),
                   devservice::DevService::kAlways);
    RouteState routes;
    Api api({service.base(Side::Primary), service.base(Side::Mirror)}, routes, short_connect_options());
    ApiRequest request;
    request.path = "/ping";
    auto first = send_with_failover(api, "ping", request);
    if (!first || first->body != "\"pong\"" || routes.get() != 0) {
      outcome = "first request: " + (first ? first->body : first.error());
      return;
    }
    if (!black_hole(service.port(Side::Primary))) {
      outcome = "nft could not black-hole the primary";
      return;
    }
    auto second = send_with_failover(api, "ping", request);
    outcome = second ? "answered: " + second->body : second.error();
    opened = connections_in_the_dark();
    nft({"delete", "table", "inet", "dark"});
    for (const auto& r : service.requests("GET", "/ping"))
      if (r.side == Side::Mirror) ++mirror_pings;
  });
  if (skipped) GTEST_SKIP() << "no network namespace of its own: " << outcome;
  EXPECT_EQ(outcome, "answered: \"pong\"");
  EXPECT_EQ(mirror_pings, 1u);
  EXPECT_EQ(opened, 0) << "new connections to the dark primary";
}

// With several connections kept to the primary, the request that found it
// dark is not sent again on another of them (each would cost one more
// time-out): it goes to the mirror after the one.
TEST(DarkHost, ARequestIsNotSentAgainOnAnotherKeptConnectionToADarkHost) {
  std::string outcome;
  int opened = -1, used = -1;
  const bool skipped = !in_own_namespace(outcome, [&](devservice::DevService& service) {
    // The first requests are answered only once all of them have arrived,
    // so each has a connection of its own, kept afterwards.
    constexpr int kKept = 4;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    service.route("GET", "/gather", [&](const devservice::Request&) {
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      cv.wait(lock, [&] { return arrived >= kKept; });
      return Reply::text(200, "application/json", "\"pong\"");
    });
    service.script("GET", "/ping", Reply::text(200, "application/json", "\"pong\""),
                   devservice::DevService::kAlways);
    RouteState routes;
    Api api({service.base(Side::Primary), service.base(Side::Mirror)}, routes, short_connect_options());
    {
      std::vector<std::jthread> first;
      for (int i = 0; i < kKept; ++i)
        first.emplace_back([&] {
          ApiRequest gather;
          gather.path = "/gather";
          (void)send_with_failover(api, "gather", gather);
        });
    }
    if (routes.get() != 0) {
      outcome = "the first requests left the primary";
      return;
    }
    if (!black_hole(service.port(Side::Primary))) {
      outcome = "nft could not black-hole the primary";
      return;
    }
    ApiRequest request;
    request.path = "/ping";
    auto second = send_with_failover(api, "ping", request);
    outcome = second ? "answered: " + second->body : second.error();
    opened = connections_in_the_dark();
    used = connections_in_the_dark("used");
    nft({"delete", "table", "inet", "dark"});
  });
  if (skipped) GTEST_SKIP() << "no network namespace of its own: " << outcome;
  EXPECT_EQ(outcome, "answered: \"pong\"");
  EXPECT_EQ(opened, 0) << "new connections to the dark primary";
  EXPECT_EQ(used, 1) << "kept connections the request went out on";
}

TEST(DarkHost, ALiveServiceThatTakesItsTimeStillAnswers) {
  devservice::DevService service(devservice::Options{});
  ASSERT_TRUE(service.start().ok());
  Reply slow = Reply::text(200, "text/plain", "late");
  slow.delay = 3s;  // three connect time-outs
  service.script("GET", "/slow", slow, devservice::DevService::kAlways);
  service.script("GET", "/ping", Reply::text(200, "text/plain", "pong"), devservice::DevService::kAlways);
  auto client = HttpClient::build(short_connect_options());
  ASSERT_TRUE(client.ok()) << client.error();
  HttpRequest request;
  request.url = service.base(Side::Primary) + "/ping";
  ASSERT_TRUE((*client)->send(request).ok());
  // On the kept connection too.
  request.url = service.base(Side::Primary) + "/slow";
  auto answer = (*client)->send(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->body, "late");
  service.stop();
}

}  // namespace
}  // namespace vm::service
