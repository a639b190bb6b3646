// A host that goes dark under a kept-alive connection: the next request on
// it gives up in about the connect time-out, while a live service that takes
// its time still gets the whole read time-out.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "devservice/dev_service.hpp"
#include "service/http_client.hpp"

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

constexpr const char* kReadTimeoutText = "nothing received";

TEST(DarkHost, ARequestOnAKeptConnectionGivesUpInAboutTheConnectTimeOut) {
  // The namespace belongs to this thread alone, and to what it starts: the
  // service's threads and the client's connections.
  std::string outcome;
  bool skipped = false;
  std::thread probe([&] {
    if (::unshare(CLONE_NEWNET) != 0 || !set_loopback(true)) {
      skipped = true;
      outcome = std::strerror(errno);
      return;
    }
    devservice::DevService service(devservice::Options{});
    if (auto st = service.start(); !st) {
      outcome = "start: " + st.error();
      return;
    }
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
    service.stop();
  });
  probe.join();
  if (skipped) GTEST_SKIP() << "no network namespace of its own: " << outcome;
  // A transport failure of the kept connection itself ("Recv failure:
  // Connection timed out"), not the read time-out, nor a new connection.
  EXPECT_EQ(outcome.find(kReadTimeoutText), std::string::npos) << outcome;
  EXPECT_EQ(outcome.find("connect to"), std::string::npos) << outcome;
  EXPECT_EQ(outcome.find("answered"), std::string::npos) << outcome;
  EXPECT_FALSE(outcome.empty());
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
