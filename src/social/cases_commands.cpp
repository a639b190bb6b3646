#include "social/cases_commands.hpp"

#include <array>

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
    if (p >= lower.size() || lower[p] != '=') {
      at = p;
      continue;
    }
    ++p;
    while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
    std::size_t end = p;
    if (end < lower.size() && lower[end] == '"') {
      end = lower.find('"', p + 1);
      return lower.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
    }
    while (end < lower.size() && lower[end] != ';' && lower[end] != ' ' && lower[end] != '\t') ++end;
    return lower.substr(p, end - p);
  }
  return {};
}

// The single-byte Western labels: windows-1252, as web clients read them.
bool is_windows_1252_label(const std::string& label) {
  static constexpr std::array<std::string_view, 12> kLabels{
      "windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso_8859-1",
      "latin1", "l1", "us-ascii", "ascii", "ansi_x3.4-1968", "iso-ir-100"};
  for (auto l : kLabels)
    if (label == l) return true;
  return false;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_windows_1252(std::string_view bytes) {
  // 0x80-0x9F; the five unassigned bytes map to their C1 controls.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b >= 0x80 && b <= 0x9F) append_utf8(out, kHigh[b - 0x80]);
    else append_utf8(out, b);
  }
  return out;
}

}  // namespace

std::string body_text(const service::HttpResponse& response) {
  auto body = response.read_body();
  if (!body) return {};
  std::string charset = charset_of(response.header("Content-Type").value_or(""));
  if (is_windows_1252_label(charset)) return decode_windows_1252(*body);
  return to_valid_utf8(*body);
}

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
  service::ApiRequest request;
  request.path = "/cases/overlay";
  auto answer = call_service(app, {"fetch cases overlay", "Cases overlay network error: ", std::move(request)});
  if (!answer) return std::move(answer).take_error();
  if (!is_success_status(answer->status)) return fail("Failed to fetch cases ({})", answer->status);
  auto context = decode_body<CaseOverlayContext>(*answer);
  if (!context) return fail("Failed to parse cases overlay: {}", context.error());
  return write_record(*context);
}

Result<Json> open_case(AppHandle& app, const std::string& case_id, const std::string& pack_id,
                       const std::string& idempotency_key) {
  // "", "." and ".." would name another resource than the case.
  if (!service::is_usable_path_segment(case_id)) return fail("Invalid case id: {}", case_id);
  service::ApiRequest request;
  request.method = "POST";
  request.path = "/cases/" + service::percent_encode(case_id) + "/open";
  // Built once: every base tried gets the same key, so the service charges once.
  request.json = open_case_body(pack_id, idempotency_key);
  auto answer = call_service(app, {"open case", "Case open network error: ", std::move(request)});
  if (!answer) return std::move(answer).take_error();
  if (!is_success_status(answer->status))
    return fail("Failed to open case ({}): {}", answer->status, open_case_refusal_detail(*answer));
  auto opening = decode_body<CaseOpeningRead>(*answer);
  if (!opening) return fail("Failed to parse case opening: {}", opening.error());
  return write_record(*opening);
}

}  // namespace vm::social
