// TLS checks of the HTTP client against the fake service over HTTPS with a
// certificate made for this run.
#include <gtest/gtest.h>

#include "devservice/test_tls.hpp"
#include "service/api_routes.hpp"
#include "support/service_env.hpp"
#include "support/temp_dir.hpp"

namespace vm::service {
namespace {

using devservice::Side;

// Brings up the fake service over HTTPS with a certificate for the given names. The directory is
// declared first, so it is destroyed last and the certificate files outlive the service that was
// started with them. Setup failures throw, because a constructor cannot use the fatal test
// assertions; the test framework reports the exception as a failed test.
struct HttpsService {
  explicit HttpsService(const std::string& subject_alt_names) {
    auto files = devservice::make_test_certificate(dir.path(), subject_alt_names);
    if (!files) throw std::runtime_error(files.error());
    tls = *files;
    devservice::Options options;
    options.tls = tls;
    service = std::make_unique<devservice::DevService>(options);
    if (auto started = service->start(); !started) throw std::runtime_error(started.error());
  }
  test::TempDir dir;
  devservice::TlsFiles tls;
  std::unique_ptr<devservice::DevService> service;
};

ApiRequest metadata() {
  ApiRequest r;
  r.path = "/yggdrasil";
  return r;
}

TEST(Tls, UntrustedCertificateIsRefused) {
  HttpsService https("DNS:localhost,IP:127.0.0.1");
  RouteState routes;
  // Default options, so the client knows nothing of the certificate made for this run.
  Api api(https.service->bases(), routes);
  auto answer = send_with_failover(api, "yggdrasil metadata", metadata());
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
  EXPECT_EQ(https.service->count("GET", "/yggdrasil"), 0u) << "no request goes over an unchecked connection";
}

TEST(Tls, TrustedTestCertificateIsAccepted) {
  HttpsService https("DNS:localhost,IP:127.0.0.1");
  ClientOptions options;
  // Adds the run's own certificate as a trust anchor, which is the only difference from the
  // refused case above.
  options.extra_ca_file = https.tls.cert_file;
  RouteState routes;
  Api api(https.service->bases(), routes, options);
  // The bases use the IP address, so the certificate needs the IP entry among its names; the DNS
  // name alone would not match.
  ASSERT_EQ(https.service->base(Side::Primary).rfind("https://127.0.0.1:", 0), 0u);
  auto answer = send_with_failover(api, "yggdrasil metadata", metadata());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(https.service->requests("GET", "/yggdrasil").front().header("X-Launcher-Version"), "0.5.4");
}

TEST(Tls, CertificateForAnotherHostIsRefused) {
  // Here trust is granted but the name differs, which shows that the host name is checked
  // separately from the issuer.
  HttpsService https("DNS:api.elsewhere.test");
  ClientOptions options;
  options.extra_ca_file = https.tls.cert_file;  // trusted, but not for 127.0.0.1
  RouteState routes;
  Api api(https.service->bases(), routes, options);
  auto answer = send_with_failover(api, "yggdrasil metadata", metadata());
  ASSERT_FALSE(answer);
  EXPECT_EQ(https.service->count("GET", "/yggdrasil"), 0u);
}

TEST(Tls, UnreadableCaFileFailsTheClientBuild) {
  ClientOptions options;
  options.extra_ca_file = "/nonexistent/ca.pem";
  RouteState routes;
  Api api({"https://127.0.0.1:9/api/v1"}, routes, options);
  // The message is about building the client and not about the network: a CA file that cannot be
  // read stops the request before any base is contacted, instead of falling back to the default
  // trust.
  EXPECT_EQ(send_with_failover(api, "x", metadata()).error(), "failed to build HTTP client");
}

}  // namespace
}  // namespace vm::service
