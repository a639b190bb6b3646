#pragma once
// The cases panel's commands: the cases context (`get_cases_overlay`) and
// one opening (`open_case`). The service alone charges, draws and grants;
// the backend carries the request and the answer and keeps nothing.
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "service/http_client.hpp"
#include "social/case_records.hpp"

namespace vm::social {

// GET "/cases/overlay"; the context written again.
Result<Json> get_cases_overlay(AppHandle& app);

// POST "/cases/{case id}/open" with the body below; the opening written again.
// The id fills exactly one path segment ("", "." and ".." are refused).
Result<Json> open_case(AppHandle& app, const std::string& case_id, const std::string& pack_id,
                       const std::string& idempotency_key);

// {"idempotency_key":...,"pack_id":...}: keys in byte order, values as given.
Json open_case_body(const std::string& pack_id, const std::string& idempotency_key);

// The detail of a refused opening: a JSON object's string "detail" (even an
// empty one), else the whole body text as received.
std::string open_case_refusal_detail(const service::HttpResponse& response);

// The body as text by the charset its content type names (UTF-8 when none or
// unknown), undecodable bytes replaced; a body that cannot be read is "".
std::string body_text(const service::HttpResponse& response);

}  // namespace vm::social
