#pragma once
// Addresses under the API: the mirror rewrite of download addresses, and the
// percent-encoding of values that go into a path segment or a query.
#include <string>
#include <string_view>

#include "service/api_routes.hpp"

namespace vm::service {

// The origin of a base: the base without its "/api/v1" (or, for another form,
// without its path).
std::string base_origin(std::string_view base);

// When `active_base` is the mirror base and `url` lies on the primary origin
// (the whole origin: followed by the end, "/", "?" or "#"), the same address
// on the mirror origin; otherwise `url` unchanged.
std::string rewrite_url_for_route(std::string_view url, std::string_view active_base, std::string_view primary_base,
                                  std::string_view mirror_base);
// The same with the API's bases and the base active at this moment.
std::string rewrite_url_for_route(const Api& api, std::string_view url);

// RFC 3986 percent-encoding of everything but the unreserved characters
// (letters, digits, "-", ".", "_", "~"): safe as one path segment or as a
// query value.
std::string percent_encode(std::string_view text);
// An id may become one path segment only when it is not empty, "." or "..".
bool is_usable_path_segment(std::string_view id);

}  // namespace vm::service
