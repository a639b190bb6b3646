#pragma once
// The one road of the social commands to the service: the stored access
// token (its failure text passed on unchanged, nothing sent), one request
// through the route failover with the bearer, the command's own wording for
// a request no base answered. Statuses and bodies are the caller's.
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "service/api_routes.hpp"
#include "service/http_client.hpp"

namespace vm::social {

// The HTTP client's short description of a body that did not decode. It
// names neither the key nor the position at fault.
inline constexpr const char* kBodyDecodeFailure = "error decoding response body";

struct ServiceCall {
  std::string_view label;           // "fetch friends", used only in error texts
  std::string_view network_prefix;  // "Network error: " before the failover's text
  service::ApiRequest request;      // method, path, body; the bearer is added here
};

// The accepted answer, whatever its status. No refresh of the tokens.
Result<service::HttpResponse> call_service(AppHandle& app, ServiceCall call);

inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

// The whole body decoded as T by the strict record rules; the failure is the
// client's text for a body that could not be received, else kBodyDecodeFailure.
// The body is read in place and let go once decoded, so a large answer is
// not held beside the record that is written again from it.
template <typename T>
Result<T> decode_body(service::HttpResponse& response) {
  if (response.body_error) return fail_text(*response.body_error);
  auto parsed = parse_json_strict(response.body, RepeatedKeys::Mark);
  std::string().swap(response.body);
  if (!parsed) return fail_text(kBodyDecodeFailure);
  auto decoded = read_as<T>(*parsed);
  if (!decoded) return fail_text(kBodyDecodeFailure);
  return std::move(decoded).value();
}

// A body that is a list of T, each item decoded by the strict record rules
// and written again at once: neither the whole parsed list nor the records
// are held beside the list written again. Fails as decode_body does.
template <typename T>
Result<Json> decode_body_list_written(service::HttpResponse& response) {
  if (response.body_error) return fail_text(*response.body_error);
  Json written = Json::array();
  auto& items = written.get_ref<Json::array_t&>();
  auto read = parse_json_strict_items(response.body, RepeatedKeys::Mark, [&items](Json& item, std::string& error) {
    T record{};
    if (!rec::read_value(item, record, error)) return false;
    items.push_back(write_record(record));
    return true;
  });
  std::string().swap(response.body);
  if (!read) return fail_text(kBodyDecodeFailure);
  return written;
}

// A read of one resource, named in its texts: "fetch {what}" labels the
// request, "Failed to fetch {fetched} ({status})" a refusal (`fetched` is
// `what` when empty), "Failed to parse {what}: {reason}" a body that did not
// decode.
struct RecordRead {
  std::string_view what;
  std::string_view network_prefix = "Network error: ";
  std::string_view fetched = {};
};

// A GET of `path` with the bearer that answered with a success status.
Result<service::HttpResponse> get_success(AppHandle& app, std::string path, const RecordRead& read);
Error parse_failure(const RecordRead& read, const std::string& reason);

// As the T of get_record: a list of Item, each item written again as it is
// read (decode_body_list_written); the answer is the written list.
template <typename Item>
struct WrittenList {};

namespace detail {
template <typename T>
struct BodyReader {
  using Out = T;
  static Result<T> read(service::HttpResponse& response) { return decode_body<T>(response); }
};
template <typename Item>
struct BodyReader<WrittenList<Item>> {
  using Out = Json;
  static Result<Json> read(service::HttpResponse& response) { return decode_body_list_written<Item>(response); }
};
}  // namespace detail

// The record T at `path` (strict record rules).
template <typename T>
Result<typename detail::BodyReader<T>::Out> get_record(AppHandle& app, std::string path, const RecordRead& read) {
  auto answer = get_success(app, std::move(path), read);
  if (!answer) return std::move(answer).take_error();
  auto record = detail::BodyReader<T>::read(*answer);
  if (!record) return parse_failure(read, record.error());
  return record;
}

}  // namespace vm::social
