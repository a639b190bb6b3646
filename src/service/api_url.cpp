/*
 * Moves addresses from one API origin to another and encodes text for use inside them. The
 * overload taking an Api picks the bases, the four-argument overload decides whether to rewrite,
 * and base_origin gives the prefix that is compared and swapped. It all works on plain text,
 * without normalising an address first.
 */
#include "service/api_url.hpp"

namespace vm::service {

std::string base_origin(std::string_view base) {
  constexpr std::string_view kSuffix = "/api/v1";
  if (base.size() >= kSuffix.size() && base.substr(base.size() - kSuffix.size()) == kSuffix)
    return std::string(base.substr(0, base.size() - kSuffix.size()));
  auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return std::string(base);
  // The search starts after "://" so that its slashes are not taken for the path. Without a path
  // the result is npos, and substr then keeps the whole base.
  auto path_start = base.find_first_of("/?#", scheme_end + 3);
  return std::string(base.substr(0, path_start));
}

std::string rewrite_url_for_route(std::string_view url, std::string_view active_base, std::string_view primary_base,
                                  std::string_view mirror_base) {
  if (active_base != mirror_base || primary_base == mirror_base) return std::string(url);
  const std::string primary = base_origin(primary_base);
  // An empty primary would count as a prefix of any address, so it is ruled out first.
  if (primary.empty() || url.substr(0, primary.size()) != primary) return std::string(url);
  std::string_view rest = url.substr(primary.size());
  // A bare prefix is not enough: "https://api.example.net.evil" must not match.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::string(url);
  return base_origin(mirror_base) + std::string(rest);
}

std::string rewrite_url_for_route(const Api& api, std::string_view url) {
  const auto& bases = api.bases();
  if (bases.size() < 2) return std::string(url);
  return rewrite_url_for_route(url, active_api_base(api), bases[0], bases[1]);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes must be unsigned: a negative char would give a negative index into kHex. The two
  // UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool is_usable_path_segment(std::string_view id) { return !id.empty() && id != "." && id != ".."; }

}  // namespace vm::service
