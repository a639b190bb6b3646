/*
 * Answers page requests from a table of Brotli-compressed files. serve_asset has the raw path
 * turned into a table key, looks for a matching entry or falls back to the entry document, then
 * decompresses it and adds the content type and, for HTML, the policy. with_policy_element is a
 * separate way to carry the policy, inside the document itself. The functions keep no state; the
 * table is reached through the caller's lookup.
 */
#include "platform/linux/asset_server.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/encoding.hpp"
#include "platform/linux/brotli_decode.hpp"

namespace vm::platform::linux_shell {
namespace {

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both digits must exist before they are read: "%4" is refused, while "%41" just fits.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char decoded = static_cast<char>(hi * 16 + lo);
    if (decoded == '\0') return std::nullopt;
    out.push_back(decoded);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

// "a//b/" becomes "/a/b", and an empty path becomes "/". Input is already decoded, so an escaped
// slash has separated parts like a plain one, and a "%" left in it is ordinary text.
std::string key_of_decoded(std::string_view path) {
  std::string key;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      key.push_back('/');
      key.append(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

// Only text is folded to lower case; suffix must already be lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
}

// Where the head's start tag ends: after "<head" (any case) followed by ">"
// or white space, then its closing ">".
std::optional<std::size_t> end_of_head_tag(std::string_view html) {
  constexpr std::string_view kOpen = "<head";
  // The strict bound guarantees a character after "<head", which the test below reads to pass over
  // tags such as "<header>". In "<html><head><title>" the match is at 6, its ">" at 11, and the
  // result is 12.
  for (std::size_t at = 0; at + kOpen.size() < html.size(); ++at) {
    if (html[at] != '<' || !ends_with_ci(html.substr(at, kOpen.size()), kOpen)) continue;
    const char next = html[at + kOpen.size()];
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '\f') continue;
    const std::size_t close = html.find('>', at + kOpen.size());
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
  }
  return std::nullopt;
}

// Escapes text for a double-quoted attribute. Single quotes, which policy keywords such as 'self'
// need, can stay as they are.
std::string attribute_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> with_policy_element(std::string_view html, std::string_view policy) {
  auto at = end_of_head_tag(html);
  if (!at) return std::nullopt;
  std::string out;
  // The fixed markup takes 54 of the 64 spare bytes; if escaping the policy needs more than the
  // rest, the string simply grows.
  out.reserve(html.size() + policy.size() + 64);
  out.append(html.substr(0, *at));
  out.append("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  out.append(attribute_text(policy));
  out.append("\">");
  out.append(html.substr(*at));
  return out;
}

// The query is cut off before decoding, so an escaped "?" (%3F) stays part of the name:
// "/a%20b.js?v=1" gives "/a b.js".
std::string asset_key(std::string_view raw_path) {
  // A query or fragment is not part of the file name.
  raw_path = raw_path.substr(0, std::min(raw_path.find('?'), raw_path.find('#')));
  auto decoded = percent_decode(raw_path);
  if (!decoded) return "/";
  return key_of_decoded(*decoded);
}

const EmbeddedAsset* resolve_asset(const AssetLookup& lookup, std::string_view raw_path,
                                   std::string_view entry_document) {
  // Calling an empty std::function would throw.
  if (!lookup) return nullptr;
  std::string key = asset_key(raw_path);
  // "/about" tries "/about", "/about.html" and "/about/index.html". For "/" the last one starts as
  // "//index.html", which key_of_decoded reduces to "/index.html".
  const std::array<std::string, 3> candidates = {key, key_of_decoded(key + ".html"),
                                                 key_of_decoded(key + "/index.html")};
  for (const auto& candidate : candidates) {
    if (const EmbeddedAsset* hit = lookup(candidate)) return hit;
  }
  return lookup(key_of_decoded(entry_document));
}

Result<AssetReply> serve_asset(const ShellConfig& config, std::string_view raw_path) {
  const EmbeddedAsset* asset = resolve_asset(config.assets, raw_path, config.entry_document);
  if (!asset) return fail("the page's entry document {} is not embedded", config.entry_document);
  auto body = brotli_decode(asset->brotli);
  if (!body) return fail("embedded file {} cannot be decoded: {}", asset->key, body.error());

  AssetReply reply;
  // Key and type come from the entry found, not from the request: an unknown path answered by an
  // HTML entry document is sent as HTML, with its policy.
  reply.key = std::string(asset->key);
  reply.mime_type = std::string(mime_type_for(asset->key));
  reply.body = std::move(*body);
  if (reply.mime_type == "text/html") reply.content_security_policy = config.content_security_policy;
  return reply;
}

// Each extension starts with its only dot, so at most one row matches and their order is free.
// serve_asset compares the result with exactly "text/html"; a charset added to that row would drop
// the policy.
std::string_view mime_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},         {".htm", "text/html"},
      {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"},
      {".map", "application/json"},   {".png", "image/png"},
      {".svg", "image/svg+xml"},      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
      {".webp", "image/webp"},        {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},       {".woff", "font/woff"},
      {".ttf", "font/ttf"},           {".otf", "font/otf"},
      {".txt", "text/plain"},         {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (ends_with_ci(key, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace vm::platform::linux_shell
