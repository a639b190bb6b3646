/*
 * Fetches the cases overview and opens a case, handing both back as JSON. Each answer is first
 * read into its typed record and then written out from it, so a malformed answer ends as an error
 * text and does not reach the caller. For a refused opening, the helpers above the commands decode
 * the body by its charset and pick the most readable text from it.
 */
#include "social/cases_commands.hpp"

#include "core/text.hpp"
#include "service/api_url.hpp"
#include "social/service_call.hpp"

namespace vm::social {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The "charset" parameter of a content type, lower-cased and unquoted.
std::string charset_of(std::string_view content_type) {
  std::string lower;
  for (char c : content_type) lower.push_back(ascii_lower(c));
  std::size_t at = 0;
  while ((at = lower.find("charset", at)) != std::string::npos) {
    std::size_t p = at + 7;
    while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
    // Here "charset" was not followed by "=", so it is no parameter. The search resumes past the
    // word, which keeps the loop moving forward.
    if (p >= lower.size() || lower[p] != '=') {
      at = p;
      continue;
    }
    ++p;
    while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
    std::size_t end = p;
    if (end < lower.size() && lower[end] == '"') {
      // charset="Windows-1251" gives windows-1251; without a closing quote the rest of the header
      // is taken.
      end = lower.find('"', p + 1);
      return lower.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
    }
    while (end < lower.size() && lower[end] != ';' && lower[end] != ' ' && lower[end] != '\t') ++end;
    return lower.substr(p, end - p);
  }
  return {};
}

}  // namespace

std::string body_text(const service::HttpResponse& response) {
  auto body = response.read_body();
  // An unreadable body becomes empty text, so the refusal message still goes out with its status.
  if (!body) return {};
  return decode_charset(*body, charset_of(response.header("Content-Type").value_or("")));
}

// {"detail":"No funds"} gives No funds, while a detail that is not a string, or a body that is not
// a JSON object, gives the whole body text.
std::string open_case_refusal_detail(const service::HttpResponse& response) {
  std::string text = body_text(response);
  auto parsed = parse_json_strict(text);
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("detail");
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  return text;
}

Json open_case_body(const std::string& pack_id, const std::string& idempotency_key) {
  Json body = Json::object();
  body["idempotency_key"] = idempotency_key;
  body["pack_id"] = pack_id;
  return sorted(body);
}

Result<Json> get_cases_overlay(AppHandle& app) {
  auto context = get_record<CaseOverlayContext>(app, "/cases/overlay",
                                                {"cases overlay", "Cases overlay network error: ", "cases"});
  if (!context) return std::move(context).take_error();
  return write_record(*context);
}

Result<Json> open_case(AppHandle& app, const std::string& case_id, const std::string& pack_id,
                       const std::string& idempotency_key) {
  // "", "." and ".." would name another resource than the case.
  if (!service::is_usable_path_segment(case_id)) return fail("Invalid case id: {}", case_id);
  service::ApiRequest request;
  request.method = "POST";
  // Encoding keeps the id a single path segment: a/b is sent as a%2Fb.
  request.path = "/cases/" + service::percent_encode(case_id) + "/open";
  // Built once: every base tried gets the same key, so the service charges once.
  request.json = open_case_body(pack_id, idempotency_key);
  auto answer = call_service(app, {"open case", "Case open network error: ", std::move(request)});
  if (!answer) return std::move(answer).take_error();
  if (!is_success_status(answer->status))
    return fail("Failed to open case ({}): {}", answer->status, open_case_refusal_detail(*answer));
  auto opening = decode_body<CaseOpeningRead>(*answer);
  // The service has already answered with success here, so the case may well be open. A caller
  // that tries again should pass the same idempotency_key.
  if (!opening) return fail("Failed to parse case opening: {}", opening.error());
  return write_record(*opening);
}

}  // namespace vm::social
