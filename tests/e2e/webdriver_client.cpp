/*
 * Turns WebDriver commands into blocking HTTP exchanges with a driver on 127.0.0.1. A command
 * builds a JSON body, request() sends it through http() and hands back the answer's "value", or
 * throws with the method and path in the text. The session id kept by new_session() or
 * attach_session() goes into the path of the later commands, so one of the two must have succeeded
 * first. ready() calls http() directly, so that a driver not yet listening gives false and not an
 * exception.
 */
#include "e2e/webdriver_client.hpp"

#include <curl/curl.h>

#include <stdexcept>

#include <fmt/format.h>

#include "core/encoding.hpp"

namespace vm::e2e {
namespace {

// libcurl may hand over one body in several pieces, so each is appended. Returning less than was
// offered would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The status stays 0 when no answer came.
struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One HTTP exchange; false when no answer came (nothing listening yet, ...).
bool http(const std::string& method, const std::string& url, const std::string* body, long timeout_s,
          HttpAnswer& answer, std::string& error) {
  CURL* curl = curl_easy_init();
  if (!curl) {
    error = "curl_easy_init failed";
    return false;
  }
  // libcurl keeps only the pointer to this list, so it is freed after the transfer and not before.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // This sets only the method's word; a body goes along only when POSTFIELDS is set below.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Bypasses any proxy the environment names, which could not reach this machine's loopback
  // driver.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // The limit covers the whole exchange, connecting included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (body) {
    // The text is not copied: the caller's string must live until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  // An HTTP error status is still an answer: a 404 returns true with status 404, and the callers
  // judge it.
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  else error = curl_easy_strerror(rc);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK;
}

// Takes the id out of a reference for use in a path; anything else throws before a request is
// sent.
std::string element_id(const Json& element) {
  // The W3C key of a web element reference.
  static constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
  if (!element.is_object() || !element.contains(kElementKey) || !element[kElementKey].is_string())
    throw std::runtime_error("not a web element reference: " + element.dump());
  return element[kElementKey].get<std::string>();
}

}  // namespace

WebDriverClient::WebDriverClient(int port) : base_(fmt::format("http://127.0.0.1:{}", port)) {}

bool WebDriverClient::ready() {
  HttpAnswer answer;
  std::string error;
  if (!http("GET", base_ + "/status", nullptr, 5, answer, error) || answer.status != 200) return false;
  // The last argument turns parse exceptions off; a body that is no JSON comes back as a discarded
  // value.
  auto j = Json::parse(answer.body, nullptr, false);
  return !j.is_discarded() && j["value"].value("ready", false);
}

// Three failures throw: no answer, an answer that is not JSON, and a status other than 200.
Json WebDriverClient::request(const std::string& method, const std::string& path, const Json* body) {
  HttpAnswer answer;
  std::string error;
  // Kept in a local because http() gives libcurl a pointer into it.
  std::string text = body ? body->dump() : std::string();
  if (!http(method, base_ + path, body ? &text : nullptr, 120, answer, error)) {
    throw std::runtime_error(fmt::format("{} {}: {}", method, path, error));
  }
  auto j = Json::parse(answer.body, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error(fmt::format("{} {}: not JSON: {}", method, path, answer.body));
  // An object without "value" gives null here, as this operator adds the missing key.
  const Json& value = j["value"];
  if (answer.status != 200) {
    // A 404 whose value holds error "no such element" and message "x" ends as "HTTP 404 no such
    // element: x". Without an object there, the whole body serves as the message.
    std::string code = value.is_object() ? value.value("error", "") : "";
    std::string message = value.is_object() ? value.value("message", "") : answer.body;
    throw std::runtime_error(fmt::format("{} {}: HTTP {} {}: {}", method, path, answer.status, code, message));
  }
  return value;
}

void WebDriverClient::new_session(const std::string& binary, const std::vector<std::string>& args) {
  Json caps = {{"capabilities",
                {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  Json value = request("POST", "/session", &caps);
  // at() throws when the answer has no id, and session_ then keeps its former value.
  session_ = value.at("sessionId").get<std::string>();
}

void WebDriverClient::attach_session() {
  // No capability is asked for, and no program is named to launch.
  Json caps = {{"capabilities", {{"alwaysMatch", Json::object()}}}};
  Json value = request("POST", "/session", &caps);
  session_ = value.at("sessionId").get<std::string>();
}

void WebDriverClient::delete_session() {
  if (session_.empty()) return;
  // The id is given up before the request, so has_session() is false even if the driver's answer
  // throws, and a second call does nothing.
  std::string id = std::move(session_);
  session_.clear();
  request("DELETE", "/session/" + id, nullptr);
}

Json WebDriverClient::execute_async(const std::string& script, const Json& args) {
  Json body = {{"script", script}, {"args", args}};
  return request("POST", fmt::format("/session/{}/execute/async", session_), &body);
}

Json WebDriverClient::execute(const std::string& script, const Json& args) {
  Json body = {{"script", script}, {"args", args}};
  return request("POST", fmt::format("/session/{}/execute/sync", session_), &body);
}

void WebDriverClient::navigate(const std::string& url) {
  Json body = {{"url", url}};
  request("POST", fmt::format("/session/{}/url", session_), &body);
}

std::string WebDriverClient::current_url() {
  return request("GET", fmt::format("/session/{}/url", session_), nullptr).get<std::string>();
}

std::string WebDriverClient::screenshot_png() {
  auto b64 = request("GET", fmt::format("/session/{}/screenshot", session_), nullptr).get<std::string>();
  auto bytes = base64_decode(b64);
  if (!bytes) throw std::runtime_error("screenshot is not base64");
  return std::string(bytes->begin(), bytes->end());
}

Json WebDriverClient::find_element(const std::string& css_selector) {
  Json body = {{"using", "css selector"}, {"value", css_selector}};
  return request("POST", fmt::format("/session/{}/element", session_), &body);
}

void WebDriverClient::click(const Json& element) {
  // The command has no parameters, but a WebDriver POST must still carry a JSON object.
  Json body = Json::object();
  request("POST", fmt::format("/session/{}/element/{}/click", session_, element_id(element)), &body);
}

void WebDriverClient::send_keys(const Json& element, const std::string& text) {
  Json body = {{"text", text}};
  request("POST", fmt::format("/session/{}/element/{}/value", session_, element_id(element)), &body);
}

// request() gives up after 120 seconds whatever is set here, so a script limit of 180000 ms would
// not be reached.
void WebDriverClient::set_script_timeout(std::chrono::milliseconds timeout) {
  Json body = {{"script", timeout.count()}};
  request("POST", fmt::format("/session/{}/timeouts", session_), &body);
}

Json WebDriverClient::window_rect() { return request("GET", fmt::format("/session/{}/window/rect", session_), nullptr); }

std::string WebDriverClient::window_handle() {
  return request("GET", fmt::format("/session/{}/window", session_), nullptr).get<std::string>();
}

std::vector<std::string> WebDriverClient::window_handles() {
  return request("GET", fmt::format("/session/{}/window/handles", session_), nullptr).get<std::vector<std::string>>();
}

void WebDriverClient::switch_to_window(const std::string& handle) {
  Json body = {{"handle", handle}};
  request("POST", fmt::format("/session/{}/window", session_), &body);
}

}  // namespace vm::e2e
