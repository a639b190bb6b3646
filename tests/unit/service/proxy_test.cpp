#include "service/proxy.hpp"

#include <gtest/gtest.h>

namespace vm::service {
namespace {

TEST(ProxyForUrl, SchemeAndNoProxyList) {
  struct Case {
    const char* url;
    const char* no_proxy;
    std::optional<std::string> proxy;
  };
  const std::string http = "http://proxy.corp:3128";
  const std::string https = "http://tls-proxy.corp:3129";
  const Case cases[] = {
      {"http://api.example.net/v1", "", http},
      {"https://api.example.net/v1", "", https},
      {"ftp://files.example.net/a", "", std::nullopt},
      {"https://api.example.net/v1", "*", std::nullopt},
      {"https://api.example.net/v1", "example.net", std::nullopt},
      {"https://api.example.net/v1", ".example.net", std::nullopt},
      {"https://API.Example.NET/v1", " other.org , example.net ", std::nullopt},
      {"https://example.net/v1", ".example.net", std::nullopt},
      {"https://badexample.net/v1", "example.net", https},
      {"https://example.net.evil/v1", "example.net", https},
      {"http://127.0.0.1:47801/api", "localhost,127.0.0.1", std::nullopt},
      {"http://127.0.0.2:47801/api", "127.0.0.1", http},
      {"http://10.1.2.3/api", "10.0.0.0/8", std::nullopt},
      {"http://11.1.2.3/api", "10.0.0.0/8", http},
      {"http://[::1]:8080/api", "::1", std::nullopt},
      {"not a url", "", std::nullopt},
  };
  ProxySettings settings{http, https, ""};
  for (const auto& c : cases) {
    settings.no_proxy = c.no_proxy;
    EXPECT_EQ(proxy_for_url(settings, c.url), c.proxy) << c.url << " / " << c.no_proxy;
  }
  EXPECT_EQ(proxy_for_url(ProxySettings{}, "https://api.example.net/"), std::nullopt);
}

TEST(ProxyDisplay, HostAndPortNeverCredentials) {
  EXPECT_EQ(proxy_display("http://user:secret@proxy.corp:3128"), "proxy.corp:3128");
  EXPECT_EQ(proxy_display("proxy.corp:8080"), "proxy.corp:8080");
  EXPECT_EQ(proxy_display("socks5://proxy.corp"), "proxy.corp");
}

}  // namespace
}  // namespace vm::service
