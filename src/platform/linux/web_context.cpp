#include "platform/linux/web_context.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/private_files.hpp"
#include "core/version.hpp"
#include "platform/linux/asset_server.hpp"
#include "platform/linux/page_channel.hpp"

namespace vm::platform::linux_shell {
namespace {

constexpr const char* kScheme = "vorn";

// The text handed over without a copy; freed with the last reference.
GBytes* bytes_of(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

WebKitSettings* new_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return settings;
}

}  // namespace

// WebKit takes a folder's name as UTF-8 text and, when it is not, drops it
// and keeps its data in folders of the working directory. A name that is
// not UTF-8 (the player's home named in another encoding) is handed over as
// the name of the folder's descriptor, which this process keeps open: WebKit's
// own processes, children of this one, reach the folder through it.
std::string WebContext::name_for_webkit(const std::string& dir) {
  if (g_utf8_validate(dir.data(), static_cast<gssize>(dir.size()), nullptr)) return dir;
  const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dir;
  held_folders_.push_back(fd);
  return fmt::format("/proc/{}/fd/{}", getpid(), fd);
}

bool is_own_origin(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  if (u.substr(0, kOrigin.size()) != kOrigin) return false;
  return u.size() == kOrigin.size() || u[kOrigin.size()] == '/' || u[kOrigin.size()] == '?' ||
         u[kOrigin.size()] == '#';
}

WebContext::WebContext(const ShellConfig& config, std::function<WebKitWebView*()> automation_view)
    : config_(config), automation_view_(std::move(automation_view)) {
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config_.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config_.identifier;
  // WebKit keeps the page's storage and its HSTS list there with modes of
  // its own: the two folders, ours alone, keep them from other users.
  for (const auto& dir : {data_dir, cache_dir}) (void)create_private_folders(dir, dir);
  const std::string data_name = name_for_webkit(data_dir), cache_name = name_for_webkit(cache_dir);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_name.c_str(), "base-cache-directory", cache_name.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(context_, kScheme, &WebContext::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  settings_ = new_settings();
  // Opaque windows are drawn without accelerated compositing. Where WebKit
  // has no GPU (software GL), its accelerated drawing presents each frame
  // seconds late on a busy machine and now and then presents an older
  // frame again, or an empty one, between two screens of the page; the
  // plain drawing has neither fault. See-through windows keep compositing:
  // without it their translucent areas are not repainted right.
  opaque_settings_ = new_settings();
  webkit_settings_set_hardware_acceleration_policy(opaque_settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

#ifdef VM_WEBKIT_AUTOMATION
  automation_ = config_.allow_automation;
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&WebContext::on_automation_started), this);
  }
#endif
}

WebContext::~WebContext() {
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  if (settings_) g_object_unref(settings_);
  if (opaque_settings_) g_object_unref(opaque_settings_);
  if (context_) g_object_unref(context_);
  for (int fd : held_folders_) close(fd);
}

void WebContext::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto reply = serve_asset(self->config_, path ? path : "/");
  if (!reply) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reply.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = bytes_of(std::move(reply->body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, reply->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply->mime_type.c_str());
  if (reply->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", reply->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebView* WebContext::make_view(WebKitUserContentManager* content, bool transparent,
                                     WebKitWebView* related) const {
  gboolean automation = automation_ ? TRUE : FALSE;
  WebKitSettings* settings = this->settings(transparent);
  GObject* view = related
                      ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation, nullptr))
                      : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation, nullptr));
  return WEBKIT_WEB_VIEW(view);
}

// The first window's document comes with its load: asked for through the
// scheme, it waits for this thread, which WebKit's own work holds for tens
// of milliseconds while the web process starts the page. It keeps its
// address (and so its origin); having no headers, it carries its policy
// itself. What it loads next, and a reload, come through the scheme. A
// document with no head for the policy is asked for through the scheme,
// and so is every later window's: a second document handed over while the
// shared web process is still starting the first can drop both loads,
// leaving both views blank.
void WebContext::load_page(WebKitWebView* view, const std::string& url, bool hand_over) const {
  const std::string uri = fmt::format("{}/{}", kOrigin, asset_key(url).substr(1));
  if (hand_over) {
    if (auto html = entry_document(url)) {
      GBytes* bytes = bytes_of(std::move(*html));
      webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", uri.c_str());
      g_bytes_unref(bytes);
      return;
    }
  }
  webkit_web_view_load_uri(view, uri.c_str());
}

// The document at `url` with its policy inside it; none when it is not an
// HTML document or has no head to hold the policy.
std::optional<std::string> WebContext::entry_document(const std::string& url) const {
  auto reply = serve_asset(config_, url);
  if (!reply || reply->mime_type != "text/html") return std::nullopt;
  if (!reply->content_security_policy || reply->content_security_policy->empty()) return std::move(reply->body);
  return with_policy_element(reply->body, *reply->content_security_policy);
}

#ifdef VM_WEBKIT_AUTOMATION
void WebContext::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config_.product_name.c_str());
  if (auto v = parse_semver(self->config_.version)) {
    webkit_application_info_set_version(info, static_cast<guint64>(v->major), static_cast<guint64>(v->minor),
                                        static_cast<guint64>(v->patch));
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver works on the main window's page; it never gets a window of its own.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer context) {
                     auto* owner = static_cast<WebContext*>(context);
                     return owner->automation_view_ ? owner->automation_view_() : nullptr;
                   }),
                   self);
}
#endif

void evaluate_in_view(WebKitWebView* view, const PageScriptQueue::Delivery& delivery, std::function<void()> done) {
  struct Pending {
    std::function<void()> done;
    bool events;
  };
  GAsyncReadyCallback finished = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value =
        pending->events ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)
                        : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    pending->done();
  };
  auto* pending = new Pending{std::move(done), delivery.events};
  const std::string& text = delivery.text;
  if (!delivery.events) {
    webkit_web_view_evaluate_javascript(view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                        nullptr, finished, pending);
    return;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "events", g_variant_new_string(text.c_str()));
  // Held here whether or not the call takes a reference of its own.
  GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(view, kEmitBatchBody.data(), static_cast<gssize>(kEmitBatchBody.size()),
                                                 held, nullptr, nullptr, nullptr, finished, pending);
  g_variant_unref(held);
}

}  // namespace vm::platform::linux_shell
