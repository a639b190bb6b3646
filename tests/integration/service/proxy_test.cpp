// Behind a proxy on loopback: one that asks for credentials (407) and one
// that is down. Their failures say "proxy", never carry the proxy's page,
// and never end the player's session.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "service/http_client.hpp"
#include "service/player_session.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

using devservice::Side;

constexpr const char* kProxyPage = "<html><body><h1>Proxy Authentication Required</h1></body></html>";

int listen_on_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port = ntohs(addr.sin_port);
  return fd;
}

// A proxy that answers every request with 407 and its own page.
class RefusingProxy {
 public:
  RefusingProxy() : fd_(listen_on_loopback(port_)) {
    thread_ = std::thread([this] {
      for (;;) {
        int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;  // shut down
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(conn, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        ++requests_;
        const std::string page = kProxyPage;
        const std::string answer =
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
            "Content-Type: text/html\r\nConnection: close\r\nContent-Length: " +
            std::to_string(page.size()) + "\r\n\r\n" + page;
        (void)::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(conn);
      }
    });
  }
  ~RefusingProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "http://user:secret@127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  int port_ = 0;
  int fd_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The address of a proxy that is down: a port that was just free.
std::string down_proxy_address(int& port) {
  int fd = listen_on_loopback(port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

ClientOptions through(const std::string& proxy) {
  ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.proxy = ProxySettings{proxy, proxy, ""};
  return options;
}

struct ProxyCase {
  const char* name;
  std::string proxy;
  std::string opening;  // of the transport failure
};

std::vector<ProxyCase> proxy_cases(const RefusingProxy& refusing) {
  int down_port = 0;
  std::string down = down_proxy_address(down_port);
  return {
      {"refusing", refusing.address(),
       std::string(kProxyRefused) + ": 127.0.0.1:" + refusing.address().substr(refusing.address().rfind(':') + 1) +
           " asks for credentials (407)"},
      {"down", down, std::string(kProxyUnreachable) + ": 127.0.0.1:" + std::to_string(down_port) + ": "},
  };
}

TEST(Proxy, RefusalAndOutageSayProxyForRequestsAndStreams) {
  test::ServiceEnv env;
  RefusingProxy refusing;
  for (const auto& c : proxy_cases(refusing)) {
    SCOPED_TRACE(c.name);
    auto client = HttpClient::build(through(c.proxy));
    ASSERT_TRUE(client.ok()) << client.error();
    HttpRequest request;
    // Over http the proxy answers in place of the service; over https it
    // refuses the tunnel (CONNECT) before any TLS.
    for (const std::string& url : {env.base(Side::Primary) + "/packs/", std::string("https://127.0.0.1:9/api/v1/packs/")}) {
      request.url = url;
      auto sent = (*client)->send(request);
      ASSERT_FALSE(sent.ok()) << url << ": " << sent->status;
      EXPECT_EQ(sent.error().rfind(c.opening, 0), 0u) << url << ": " << sent.error();
      EXPECT_EQ(sent.error().find("<html"), std::string::npos) << sent.error();
      EXPECT_EQ(sent.error().find("secret"), std::string::npos) << sent.error();
    }
    request.url = env.base(Side::Primary) + "/packs/";

    StreamCallbacks callbacks;
    bool head_seen = false;
    callbacks.on_head = [&](const HttpHead&) { return head_seen = true; };
    callbacks.on_chunk = [](std::string_view) { return true; };
    request.file_download = true;
    auto streamed = (*client)->stream(request, callbacks);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().rfind(c.opening, 0), 0u) << streamed.error();
    EXPECT_FALSE(head_seen);
  }
  EXPECT_GE(refusing.requests(), 3);
  EXPECT_EQ(env.service().requests().size(), 0u);  // nothing got past the proxy
}

// The stored-session check behind a failing proxy is a network failure that
// names the proxy; the player stays signed in.
TEST(Proxy, NeverEndsTheSession) {
  RefusingProxy refusing;
  for (const auto& c : proxy_cases(refusing)) {
    SCOPED_TRACE(c.name);
    test::ServiceEnv env({}, through(c.proxy));
    const StoredTokens tokens = env.sign_in("player");
    auto user = validate_stored_session(env.app());
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error().rfind("Network error: ", 0), 0u) << user.error();
    EXPECT_NE(user.error().find(c.opening), std::string::npos) << user.error();
    EXPECT_EQ(env.stored_tokens().refresh_token, tokens.refresh_token);
    EXPECT_TRUE(env.settings()->get(kUserKey).has_value());

    auto login = auth_login(env.app(), "player", "wrong", std::nullopt);
    ASSERT_FALSE(login.ok());
    EXPECT_NE(login.error().find(c.opening), std::string::npos) << login.error();
    EXPECT_EQ(login.error().find("<html"), std::string::npos) << login.error();
  }
}

// Hosts on the no-proxy list are reached directly.
TEST(Proxy, NoProxyHostsGoDirect) {
  test::ServiceEnv env;
  RefusingProxy refusing;
  ClientOptions options = through(refusing.address());
  options.proxy.no_proxy = "localhost,127.0.0.1";
  auto client = HttpClient::build(options);
  ASSERT_TRUE(client.ok()) << client.error();
  HttpRequest request;
  request.url = env.base(Side::Primary) + "/packs/";
  auto sent = (*client)->send(request);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_NE(sent->status, 407);
  EXPECT_EQ(refusing.requests(), 0);
}

}  // namespace
}  // namespace vm::service
