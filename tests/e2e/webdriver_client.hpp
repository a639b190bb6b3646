#pragma once
// A small W3C WebDriver client over loopback HTTP (libcurl), enough to drive
// the launcher's real window through WebKitWebDriver.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vm::e2e {

using Json = nlohmann::json;

class WebDriverClient {
 public:
  explicit WebDriverClient(int port);

  // True when the driver answers /status (it may not be listening yet).
  bool ready();

  // Starts a session; the driver launches `binary` with `args`.
  void new_session(const std::string& binary, const std::vector<std::string>& args);
  // Starts a session with the browser the driver was told to attach to
  // (its --target); throws while that browser does not take one.
  void attach_session();
  void delete_session();
  bool has_session() const { return !session_.empty(); }

  // Runs an asynchronous script: its last argument is the completion callback.
  Json execute_async(const std::string& script, const Json& args = Json::array());
  Json execute(const std::string& script, const Json& args = Json::array());
  void navigate(const std::string& url);
  std::string current_url();
  // The PNG bytes of the current page.
  std::string screenshot_png();
  Json window_rect();
  // Browsing contexts: the current one, all of them, and a switch to another
  // (scripts and element commands then act on its page).
  std::string window_handle();
  std::vector<std::string> window_handles();
  void switch_to_window(const std::string& handle);

  // Elements: `element` is a web element reference as the driver answers it
  // (from find_element, or a script that returns a DOM element).
  Json find_element(const std::string& css_selector);
  // A real pointer click at the element's centre; the driver refuses when
  // another element would take it.
  void click(const Json& element);
  // Focuses the element and types `text` into it, key by key.
  void send_keys(const Json& element, const std::string& text);
  // How long the driver lets a script run before it answers a time-out.
  void set_script_timeout(std::chrono::milliseconds timeout);

 private:
  // The answer's "value"; throws std::runtime_error on a WebDriver error.
  Json request(const std::string& method, const std::string& path, const Json* body);

  std::string base_;
  std::string session_;
};

}  // namespace vm::e2e
