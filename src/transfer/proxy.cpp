/*
 * Chooses the proxy for an address and words its name for failure texts. The environment is read
 * into a ProxySettings, from which proxy_for_url() takes the entry for the URL's scheme unless the
 * no-proxy list matches the host. Nothing is cached here, so a changed variable counts only once
 * the settings are read again.
 */
#include "transfer/proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>

namespace vm::transfer {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The order of the names is their precedence. A variable set to nothing counts as unset, so the
// next name is tried.
std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = env(name);
    if (!value.empty()) return value;
  }
  return {};
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Scheme and host of an absolute address, the host lower-cased and without
// the brackets of an IPv6 address.
bool scheme_and_host(std::string_view url, std::string& scheme, std::string& host) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  std::string text(url);
  // Both start as null so the shared clean-up can free them whichever step failed.
  char *s = nullptr, *h = nullptr;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) {
    scheme = lowered(s);
    host = lowered(h);
    // "[::1]" becomes "::1", the form entry_matches() also reduces a bracketed entry to.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    ok = true;
  }
  curl_free(s);
  curl_free(h);
  curl_url_cleanup(u);
  return ok;
}

bool ipv4(const std::string& text, std::uint32_t& out) {
  in_addr addr{};
  if (::inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  // Host byte order puts the first octet in the top bits, where the range mask expects it.
  out = ntohl(addr.s_addr);
  return true;
}

// One entry of the no-proxy list against a host.
bool entry_matches(std::string_view entry, const std::string& host) {
  std::string e = lowered(trim(entry));
  if (e.empty()) return false;
  if (e == "*") return true;
  if (auto slash = e.find('/'); slash != std::string::npos) {
    std::uint32_t net = 0, addr = 0;
    const std::string bits_text = e.substr(slash + 1);
    // A host given by name never matches a range, as nothing is resolved here. One or two
    // characters, checked to be digits below, keep std::stoi from throwing.
    if (!ipv4(e.substr(0, slash), net) || !ipv4(host, addr) || bits_text.empty() || bits_text.size() > 2) return false;
    for (char c : bits_text)
      if (c < '0' || c > '9') return false;
    const int bits = std::stoi(bits_text);
    if (bits > 32) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (net & mask) == (addr & mask);
  }
  if (e.size() >= 2 && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
  while (!e.empty() && e.front() == '.') e.erase(0, 1);
  if (e.empty()) return false;
  if (host == e) return true;
  return host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.';
}

bool bypassed(std::string_view no_proxy, const std::string& host) {
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    // Without a comma the length is npos, so substr() takes the whole rest and the last entry
    // needs no case of its own.
    if (entry_matches(no_proxy.substr(0, comma), host)) return true;
    if (comma == std::string_view::npos) break;
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

ProxySettings proxy_settings_from_environment() {
  ProxySettings s;
  const std::string all = first_set({"all_proxy", "ALL_PROXY"});
  // Upper-case HTTP_PROXY is ignored, as curl does: a CGI program gets it from a request header.
  s.http = first_set({"http_proxy"});
  if (s.http.empty()) s.http = all;
  s.https = first_set({"https_proxy", "HTTPS_PROXY"});
  if (s.https.empty()) s.https = all;
  s.no_proxy = first_set({"no_proxy", "NO_PROXY"});
  return s;
}

std::optional<std::string> proxy_for_url(const ProxySettings& settings, std::string_view url) {
  std::string scheme, host;
  // An address libcurl cannot parse gets no proxy, the same answer as for a direct one.
  if (!scheme_and_host(url, scheme, host)) return std::nullopt;
  // The last operand is a temporary, which makes the whole expression a copy; the reference keeps
  // it alive to the end of the function.
  const std::string& proxy = scheme == "https" ? settings.https : scheme == "http" ? settings.http : std::string();
  if (trim(proxy).empty() || bypassed(settings.no_proxy, host)) return std::nullopt;
  return std::string(trim(proxy));
}

std::string proxy_display(std::string_view proxy) {
  std::string text(proxy);
  // Without a scheme the proxy is an http one, as curl takes it.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  std::string out = "the proxy";
  CURLU* u = curl_url();
  if (!u) return out;
  char *h = nullptr, *p = nullptr;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) {
    out = h;
    // With no flags, libcurl reports a missing port as an error instead of filling in a default,
    // so the name is then the host alone. User name and password are never asked for.
    if (curl_url_get(u, CURLUPART_PORT, &p, 0) == CURLUE_OK) out += std::string(":") + p;
  }
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return out;
}

}  // namespace vm::transfer
