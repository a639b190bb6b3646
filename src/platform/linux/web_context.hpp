#pragma once
// The web side every window shares: one web context with the page storage in
// the program's data and cache folders, the scheme that serves the embedded
// files under one origin, the views' settings, and how a view gets its page.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/linux/page_script_queue.hpp"
#include "platform/shell_config.hpp"

namespace vm::platform::linux_shell {

// Every page is served under this one origin.
inline constexpr std::string_view kOrigin = "vorn://localhost";

// Whether `uri` is a page of the program's own origin.
bool is_own_origin(const char* uri);

class WebContext {
 public:
  // `config` outlives the context. `automation_view` answers an automation
  // driver's request for a view (null: none).
  WebContext(const ShellConfig& config, std::function<WebKitWebView*()> automation_view);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  // A view with the window's own content manager. A later view shares the
  // `related` one's web process (and with it the context and the storage).
  WebKitWebView* make_view(WebKitUserContentManager* content, bool transparent, WebKitWebView* related) const;
  WebKitSettings* settings(bool transparent) const { return transparent ? settings_ : opaque_settings_; }

  // Starts the load of the page at `url` (an embedded path). `hand_over`: the
  // document comes with the load (see the definition).
  void load_page(WebKitWebView* view, const std::string& url, bool hand_over) const;

 private:
  std::string name_for_webkit(const std::string& dir);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  std::optional<std::string> entry_document(const std::string& url) const;
#ifdef VM_WEBKIT_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
#endif

  const ShellConfig& config_;
  std::function<WebKitWebView*()> automation_view_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitSettings* opaque_settings_ = nullptr;
  bool automation_ = false;
  std::vector<int> held_folders_;  // descriptors of the folders named through them
};

// Hands a delivery to the view's page; `done` once the page has run it.
// Events go as the argument of one unchanging function, never as script
// text: the page would keep the code of every distinct script it ran.
void evaluate_in_view(WebKitWebView* view, const PageScriptQueue::Delivery& delivery, std::function<void()> done);

}  // namespace vm::platform::linux_shell
