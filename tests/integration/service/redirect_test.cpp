// Where redirects may lead: a request with a body or a credential stays on
// its own origin (a redirect elsewhere fails that base and nothing reaches the
// other origin); a file download may leave it, without its bearer token.
// "Elsewhere" is a second fake service: it records whatever arrives.
#include <gtest/gtest.h>

#include "devservice/test_tls.hpp"
#include "service/api_routes.hpp"
#include "service/http_client.hpp"
#include "service/player_session.hpp"
#include "support/service_env.hpp"
#include "support/temp_dir.hpp"

namespace vm::service {
namespace {

using devservice::Reply;
using devservice::Side;

std::string refused(const std::string& origin) { return std::string(kForeignRedirect) + ": " + origin; }

struct Elsewhere {
  Elsewhere() {
    if (auto started = service.start(); !started) throw std::runtime_error(started.error());
  }
  devservice::DevService service;
  std::string origin() const { return service.origin(Side::Primary); }
  std::string base() const { return service.base(Side::Primary); }
  // The origin as the client writes it in its failure.
  std::string origin_text() const { return *url_origin(origin()); }
};

// A certificate for the HTTPS bases, made for this run.
struct TestCertificate {
  TestCertificate() {
    auto made = devservice::make_test_certificate(dir.path());
    if (!made) throw std::runtime_error(made.error());
    files = *made;
  }
  test::TempDir dir;
  devservice::TlsFiles files;
};

devservice::Options tls_options(const TestCertificate& cert) {
  devservice::Options o;
  o.tls = cert.files;
  return o;
}

ClientOptions trusting(const TestCertificate& cert) {
  ClientOptions o;
  o.extra_ca_file = cert.files.cert_file;
  return o;
}

class RedirectTest : public ::testing::Test {
 protected:
  devservice::DevService& svc() { return env_.service(); }
  HttpClient& client() { return **env_.api().client(); }
  void script_both(const std::string& method, const std::string& path, const Reply& reply) {
    svc().script(method, path, reply, 1, Side::Primary);
    svc().script(method, path, reply, 1, Side::Mirror);
  }

  test::ServiceEnv env_;
  Elsewhere elsewhere_;
};

TEST_F(RedirectTest, SecretsNeverFollowARedirectToAnotherOrigin) {
  struct Request {
    const char* name;
    const char* method;
    bool body;
    bool bearer;
  };
  const Request requests[] = {
      {"body", "POST", true, false},
      {"bearer", "GET", false, true},
      {"body and bearer", "POST", true, true},
  };
  const std::string other_port = svc().origin(Side::Mirror);  // same host, another port
  for (const auto& req : requests) {
    for (int status : {301, 302, 303, 307, 308}) {
      for (const std::string& target : {elsewhere_.origin(), other_port}) {
        SCOPED_TRACE(fmt::format("{} {} to {}", req.name, status, target));
        svc().script(req.method, "/moved", Reply::redirect(status, target + "/api/v1/landing"), 1, Side::Primary);
        HttpRequest request;
        request.method = req.method;
        request.url = env_.base(Side::Primary) + "/moved";
        if (req.body) {
          request.body = R"({"password":"player-pass","username":"player"})";
          request.content_type = "application/json";
        }
        if (req.bearer) request.bearer = "secret-token";
        auto answer = client().send(request);
        ASSERT_FALSE(answer) << answer->status;
        EXPECT_EQ(answer.error(), refused(*url_origin(target)));
      }
    }
  }
  EXPECT_TRUE(elsewhere_.service.requests().empty());
  EXPECT_EQ(svc().count("GET", "/landing") + svc().count("POST", "/landing"), 0u);
}

TEST_F(RedirectTest, SecretsFollowRedirectsOnTheirOwnOrigin) {
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    svc().clear_requests();
    svc().script("POST", "/moved", Reply::redirect(status, "/api/v1/landing"));
    svc().script("POST", "/landing", Reply::text(200, "text/plain", "kept"));
    HttpRequest post;
    post.method = "POST";
    post.url = env_.base(Side::Primary) + "/moved";
    post.body = R"({"refresh_token":"r"})";
    post.content_type = "application/json";
    post.bearer = "secret-token";
    auto answer = client().send(post);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "kept");
    auto landed = svc().requests("POST", "/landing").at(0);
    EXPECT_EQ(landed.body, *post.body) << "a 307 or 308 keeps the body";
    EXPECT_EQ(landed.bearer(), "secret-token");
  }
}

TEST_F(RedirectTest, SignInRedirectedAwayFailsThatBaseAndSendsThePasswordNowhere) {
  const std::string away = elsewhere_.base() + "/auth/login";
  // Both bases send it away: the sign-in fails as when neither answers.
  svc().script("POST", "/auth/login", Reply::redirect(307, away), 1, Side::Primary);
  svc().script("POST", "/auth/login", Reply::redirect(308, away), 1, Side::Mirror);
  auto user = auth_login(env_.app(), "player", "player-pass", std::nullopt);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error(), "Network error: login failed on all API routes: " + env_.base(Side::Mirror) + ": " +
                              refused(elsewhere_.origin_text()));
  EXPECT_FALSE(env_.store().get(kAuthTokensAccount));

  // Only the primary does: the mirror signs the player in.
  svc().script("POST", "/auth/login", Reply::redirect(307, away), 1, Side::Primary);
  user = auth_login(env_.app(), "player", "player-pass", std::nullopt);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(env_.routes().get(), 1u);
  EXPECT_EQ(svc().requests("POST", "/auth/login").back().side, Side::Mirror);

  EXPECT_TRUE(elsewhere_.service.requests().empty());
}

TEST_F(RedirectTest, RefreshRedirectedAwayKeepsTheSessionAndTheToken) {
  ASSERT_TRUE(auth_login(env_.app(), "player", "player-pass", std::nullopt));
  const auto tokens = env_.stored_tokens();
  script_both("GET", "/users/me", Reply::detail(401, "Token expired"));
  script_both("POST", "/auth/refresh", Reply::redirect(307, elsewhere_.base() + "/auth/refresh"));
  auto checked = validate_stored_session(env_.app());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Refresh error: refresh session failed on all API routes: " + env_.base(Side::Mirror) +
                                 ": " + refused(elsewhere_.origin_text()));
  EXPECT_EQ(env_.stored_tokens(), tokens);
  EXPECT_TRUE(env_.settings()->get(kUserKey));
  EXPECT_TRUE(elsewhere_.service.requests().empty());
}

TEST_F(RedirectTest, DownloadsFollowRedirectsElsewhereWithoutTheToken) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    elsewhere_.service.clear_requests();
    svc().script("GET", "/files/a.jar", Reply::redirect(status, elsewhere_.base() + "/cdn/a.jar"), 1, Side::Primary);
    elsewhere_.service.script("GET", "/cdn/a.jar", Reply::text(200, "application/java-archive", "jar bytes"));
    HttpRequest request;
    request.url = env_.base(Side::Primary) + "/files/a.jar";
    request.bearer = "secret-token";
    request.file_download = true;
    std::string received;
    StreamCallbacks cb;
    cb.on_chunk = [&](std::string_view chunk) {
      received.append(chunk);
      return true;
    };
    auto outcome = client().stream(request, cb);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->head.status, 200);
    EXPECT_EQ(received, "jar bytes");
    EXPECT_EQ(svc().requests("GET", "/files/a.jar").back().bearer(), "secret-token");
    EXPECT_EQ(elsewhere_.service.requests("GET", "/cdn/a.jar").at(0).header("Authorization"), std::nullopt);
  }
}

TEST(HttpsRedirect, SignInNeverFallsBackToPlainHttp) {
  TestCertificate cert;
  test::ServiceEnv env(tls_options(cert), trusting(cert));
  Elsewhere plain;
  ASSERT_EQ(env.base(Side::Primary).rfind("https://", 0), 0u);
  // The primary sends the sign-in to http:// of its own host and port, the
  // mirror to a plain listener: neither is followed.
  const std::string downgraded = "http" + env.base(Side::Primary).substr(5) + "/auth/login";
  env.service().script("POST", "/auth/login", Reply::redirect(307, downgraded), 1, Side::Primary);
  env.service().script("POST", "/auth/login", Reply::redirect(308, plain.base() + "/auth/login"), 1, Side::Mirror);
  auto user = auth_login(env.app(), "player", "player-pass", std::nullopt);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error(), "Network error: login failed on all API routes: " + env.base(Side::Mirror) + ": " +
                              refused(plain.origin_text()));
  EXPECT_TRUE(plain.service.requests().empty());
  EXPECT_EQ(env.service().count("POST", "/auth/login"), 2u) << "one request over TLS to each base, none after";

  // Straight from the primary: its own failure names the downgraded origin.
  env.service().script("POST", "/auth/login", Reply::redirect(307, downgraded), 1, Side::Primary);
  HttpRequest post;
  post.method = "POST";
  post.url = env.base(Side::Primary) + "/auth/login";
  post.body = "{}";
  auto answer = (*env.api().client())->send(post);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), refused(*url_origin(downgraded)));
}

TEST(HttpsRedirect, ADownloadMayLeaveTheHttpsOrigin) {
  TestCertificate cert;
  test::ServiceEnv env(tls_options(cert), trusting(cert));
  Elsewhere plain;
  env.service().script("GET", "/files/a.jar", Reply::redirect(302, plain.base() + "/cdn/a.jar"));
  plain.service.script("GET", "/cdn/a.jar", Reply::text(200, "application/java-archive", "jar bytes"));
  HttpRequest request;
  request.url = env.base(Side::Primary) + "/files/a.jar";
  request.bearer = "secret-token";
  request.file_download = true;
  auto answer = (*env.api().client())->send(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "jar bytes");
  EXPECT_EQ(plain.service.requests("GET", "/cdn/a.jar").at(0).header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace vm::service
