#include "platform/linux/gtk_shell.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/private_files.hpp"
#include "core/version.hpp"
#include "platform/linux/asset_server.hpp"
#include "platform/linux/clear_repaints.hpp"
#include "platform/linux/file_dialog.hpp"
#include "platform/linux/page_channel.hpp"
#include "platform/linux/page_script_queue.hpp"
#include "platform/linux/shell_permissions.hpp"
#include "platform/linux/x11_window_focus.hpp"
#include "platform/linux/x11_window_place.hpp"
#include "platform/linux/x11_window_stacking.hpp"

namespace vm::platform::linux_shell {
namespace {

constexpr const char* kScheme = "vorn";
// Every page is served under this one origin.
constexpr std::string_view kOrigin = "vorn://localhost";

using Reply = std::function<void(bool ok, Json value)>;

bool is_own_origin(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  if (u.substr(0, kOrigin.size()) != kOrigin) return false;
  return u.size() == kOrigin.size() || u[kOrigin.size()] == '/' || u[kOrigin.size()] == '?' ||
         u[kOrigin.size()] == '#';
}

// Runs `fn` once on the GTK main thread, whichever thread calls.
void post_main(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The answer channel of one page message: exactly one reply, from any thread.
// A slot dropped without an answer rejects the call, so no page promise hangs.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context, std::thread::id main)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        main_(main) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() { answer(false, Json("the call ended without an answer")); }

  void answer(bool ok, Json value) {
    if (answered_.exchange(true)) return;
    // Only the first answer gets here, so the references are taken once.
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    std::string envelope = reply_envelope(ok, std::move(value));
    if (std::this_thread::get_id() == main_) {
      send(reply, context, envelope);
    } else {
      post_main([reply, context, envelope = std::move(envelope)] { send(reply, context, envelope); });
    }
  }

 private:
  static void send(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::thread::id main_;
  std::atomic<bool> answered_{false};
};

class GtkShellImpl;

// A key press as the web view saw it; a copy handed back is the same press.
struct KeyPressMark {
  guint32 time;
  guint16 keycode;
  guint state;
  bool operator==(const KeyPressMark&) const = default;
};

// What waits for one window's page, and how many evaluations of it are in
// flight. Shared with the evaluation's completion, which may come after the
// window is gone. Guarded by the shell's outbox mutex; `view` is used on the
// main thread only, and not once `closed`.
struct PageOutbox {
  explicit PageOutbox(const PendingEventLimits& limits) : queue(limits) {}
  PageScriptQueue queue;
  WebKitWebView* view = nullptr;
  std::size_t in_flight = 0;
  bool closed = false;
  std::uint64_t generation = 0;  // of the page's web process: a completion of another is stale
  // While only events that may be dropped wait, they go no sooner than
  // this (monotonic time, µs); a timer is set for then.
  gint64 limited_not_before = 0;
  bool limited_timer = false;
  // Event name -> how many of the page's listeners hear it, as told through
  // the channel. An event no listener hears is not sent: the page would only
  // parse it to drop it. A new document starts with none.
  std::map<std::string, std::size_t, std::less<>> listeners;
};

struct ShellWindow {
  GtkShellImpl* shell = nullptr;
  std::shared_ptr<PageOutbox> outbox;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned reference
  std::string url;  // its page, loaded again when its web process ends
  bool fixed_size = false;  // not resizable by the user
  // Where it was put while hidden (physical pixels), applied once more when
  // it is shown (see set_position).
  std::optional<std::pair<int, int>> place_on_show;
  // The last presses the view passed to its page: one the page did not use
  // comes back through the view once more (see on_key_snoop).
  std::deque<KeyPressMark> page_presses;
};

class GtkShellImpl final : public GtkShell {
 public:
  GtkShellImpl(ShellConfig config, std::string invoke_key, Runtime& runtime)
      : config_(std::move(config)),
        invoke_key_(std::move(invoke_key)),
        runtime_(runtime),
        main_thread_(std::this_thread::get_id()),
        running_(std::make_shared<std::atomic<int>>(kNotStarted)) {
    auto running = running_;
    runtime_.set_main_poster(
        [running](Runtime::Task task) {
          // After the loop ended nothing would run the task: drop it, which
          // breaks the waiter's promise instead of blocking it forever.
          if (running->load() == kStopped) return;
          post_main(std::move(task));
        },
        main_thread_);
    build_context();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    key_snooper_ = gtk_key_snooper_install(&GtkShellImpl::on_key_snoop, this);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  ~GtkShellImpl() override {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_key_snooper_remove(key_snooper_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    running_->store(kStopped);
    while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
    if (settings_) g_object_unref(settings_);
    if (opaque_settings_) g_object_unref(opaque_settings_);
    if (context_) g_object_unref(context_);
  }

  // --- GtkShell ---
  void set_invoke_handler(InvokeHandler handler) override {
    std::lock_guard lock(handler_mu_);
    handler_ = std::move(handler);
  }

  int run(std::function<void()> on_ready) override {
    for (const auto& window : config_.windows) {
      if (auto made = create_window_now(window); !made) {
        std::fprintf(stderr, "window %s could not be created: %s\n", window.label.c_str(), made.error().c_str());
      }
    }
    running_->store(kRunning);
    if (on_ready) post_main(std::move(on_ready));
    gtk_main();
    running_->store(kStopped);
    return 0;
  }

  // --- Shell ---
  Status create_window(const WindowConfig& config) override {
    return on_main<Status>([&] { return create_window_now(config); });
  }
  bool has_window(std::string_view label) override {
    return on_main<bool>([&] { return find(label) != nullptr; }, false);
  }
  Status show(std::string_view label) override {
    return with_window(label, [](ShellWindow& w) {
      gtk_widget_show(GTK_WIDGET(w.window));
      auto place = std::exchange(w.place_on_show, std::nullopt);
      if (place && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        gtk_window_move(w.window, place->first / scale, place->second / scale);
        x11::move_to_physical(gtk_widget_get_window(GTK_WIDGET(w.window)), place->first, place->second);
      }
    });
  }
  Status hide(std::string_view label) override {
    return with_window(label, [](ShellWindow& w) {
      gtk_widget_hide(GTK_WIDGET(w.window));
      // Unmapped at the server before the caller goes on: a focus given to
      // another window right after must not be undone by this unmap.
      gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(w.window)));
    });
  }
  Status close(std::string_view label) override {
    return with_window(label, [](ShellWindow& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
  }
  Status focus(std::string_view label) override {
    return with_window(label, [](ShellWindow& w) { gtk_window_present(w.window); });
  }
  Status focus_for_input(std::string_view label, std::uint32_t input_time) override {
    return with_window(label, [input_time](ShellWindow& w) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
      if (input_time == 0 || !gdk || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
        return gtk_window_present(w.window);
      }
      // GTK's own request would carry its last user time, which may be older
      // than another program's focus change since: the X server ignores that.
      x11::note_user_time(gdk, input_time);
      if (!x11::request_focus_for_input(gdk, input_time)) gtk_window_present_with_time(w.window, input_time);
    });
  }
  Status raise_above(std::string_view label, std::uint64_t foreign_window) override {
    return with_window(label, [foreign_window](ShellWindow& w) {
      x11::raise_above(gtk_widget_get_window(GTK_WIDGET(w.window)), static_cast<unsigned long>(foreign_window));
    });
  }
  Status minimize(std::string_view label) override {
    return with_window(label, [](ShellWindow& w) { gtk_window_iconify(w.window); });
  }
  Status maximize(std::string_view label) override {
    return with_window(label, [](ShellWindow& w) { gtk_window_maximize(w.window); });
  }
  Status unmaximize(std::string_view label) override {
    return with_window(label, [](ShellWindow& w) { gtk_window_unmaximize(w.window); });
  }
  Result<bool> is_maximized(std::string_view label) override {
    return query_window<bool>(label, [](ShellWindow& w) -> bool { return gtk_window_is_maximized(w.window); });
  }
  Result<bool> is_visible(std::string_view label) override {
    return query_window<bool>(label, [](ShellWindow& w) -> bool { return gtk_widget_get_visible(GTK_WIDGET(w.window)); });
  }
  Result<bool> is_focused(std::string_view label) override {
    return query_window<bool>(label, [](ShellWindow& w) -> bool {
      // The server's answer where there is one: GTK's own turns false while
      // any key grab is active, which is just when a hotkey is handled.
      if (auto held = x11::window_holds_focus(gtk_widget_get_window(GTK_WIDGET(w.window)))) return *held;
      return gtk_window_is_active(w.window) || gtk_window_has_toplevel_focus(w.window);
    });
  }

  Status set_position(std::string_view label, int x, int y) override {
    return with_window(label, [x, y](ShellWindow& w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      gtk_window_move(w.window, x / scale, y / scale);
      // GTK moves a shown window at once but keeps its last own request as
      // the window's place; a hidden window put back at that place is then
      // taken as not moved, and is shown where it was moved to meanwhile.
      // Moved again once shown, it goes where it was put.
      w.place_on_show.reset();
      if (!gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
        w.place_on_show = std::pair{x, y};
      } else {
        // GTK's units are physical pixels divided by the scale: a point
        // between two of them is reached at the server.
        x11::move_to_physical(gtk_widget_get_window(GTK_WIDGET(w.window)), x, y);
      }
    });
  }
  Status set_size(std::string_view label, int width, int height) override {
    return with_window(label, [width, height](ShellWindow& w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      // Rounded up: a window one physical pixel short would leave that
      // column of what it lies over uncovered.
      const int logical_width = std::max(1, (width + scale - 1) / scale);
      const int logical_height = std::max(1, (height + scale - 1) / scale);
      if (w.fixed_size) {
        hold_size(w.window, logical_width, logical_height);
        gtk_window_set_default_size(w.window, logical_width, logical_height);
      }
      gtk_window_resize(w.window, logical_width, logical_height);
    });
  }
  Result<Rect> outer_rect(std::string_view label) override {
    return query_window<Rect>(label, [](ShellWindow& w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      GdkRectangle r{};
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
      if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
        gdk_window_get_frame_extents(gdk, &r);
      } else {
        gtk_window_get_position(w.window, &r.x, &r.y);
        gtk_window_get_size(w.window, &r.width, &r.height);
      }
      return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
    });
  }
  Status set_always_on_top(std::string_view label, bool on) override {
    return with_window(label, [on](ShellWindow& w) { gtk_window_set_keep_above(w.window, on); });
  }
  Status set_focusable(std::string_view label, bool on) override {
    return with_window(label, [on](ShellWindow& w) {
      gtk_window_set_accept_focus(w.window, on);
      gtk_window_set_focus_on_map(w.window, on);
    });
  }
  Status set_click_through(std::string_view label, bool on) override {
    return with_window(label, [on](ShellWindow& w) { apply_click_through(w, on); });
  }

  Result<bool> shows_through(std::string_view label) override {
    return query_window<bool>(label, [](ShellWindow& w) -> bool {
      GtkWidget* widget = GTK_WIDGET(w.window);
      GdkScreen* screen = gtk_widget_get_screen(widget);
      GdkVisual* alpha = gdk_screen_get_rgba_visual(screen);
      // Only a window made transparent paints its own background.
      return gtk_widget_get_app_paintable(widget) && alpha && gtk_widget_get_visual(widget) == alpha &&
             gdk_screen_is_composited(screen);
    });
  }

  Status eval_script(std::string_view label, const std::string& script) override {
    return with_window(label, [this, &script](ShellWindow& w) {
      {
        std::lock_guard lock(outbox_mu_);
        w.outbox->queue.push_script(script);
      }
      pump(w.outbox);
    });
  }

  // Queued for every window's page that listens to it, in order with its
  // scripts; the sender never waits. One hand-off to the main thread at a
  // time brings whatever came meanwhile to the pages.
  void emit(std::string_view event, const Json& payload) override {
    auto entry = std::make_shared<const std::string>(emit_entry(event, payload));
    {
      std::lock_guard lock(outbox_mu_);
      if (running_->load() == kStopped) return;
      for (auto& outbox : outboxes_) {
        if (outbox->listeners.contains(event)) outbox->queue.push_event(event, entry);
      }
      if (std::exchange(pump_posted_, true)) return;
    }
    post_main([this, running = running_] {
      if (running->load() != kStopped) pump_all();
    });
  }

  std::optional<MonitorInfo> primary_monitor() override {
    return on_main<std::optional<MonitorInfo>>(
        []() -> std::optional<MonitorInfo> {
          GdkDisplay* display = gdk_display_get_default();
          if (!display) return std::nullopt;
          GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
          if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
          if (!monitor) return std::nullopt;
          GdkRectangle geometry{};
          gdk_monitor_get_geometry(monitor, &geometry);
          int scale = gdk_monitor_get_scale_factor(monitor);
          return MonitorInfo{geometry.width * scale, geometry.height * scale, static_cast<double>(scale)};
        },
        std::nullopt);
  }

  void set_page_loaded_handler(std::function<void(const std::string& label)> handler) override {
    std::lock_guard lock(handler_mu_);
    page_loaded_ = std::move(handler);
  }

  void set_start_answers_handler(std::function<Json(const std::string& label)> handler) override {
    std::lock_guard lock(handler_mu_);
    start_answers_ = std::move(handler);
  }

  void set_listening_handler(std::function<void(const std::string&, const std::string&)> handler) override {
    std::lock_guard lock(handler_mu_);
    listening_ = std::move(handler);
  }

  void quit() override {
    if (running_->load() == kStopped) return;
    auto stop = [] {
      if (gtk_main_level() > 0) gtk_main_quit();
    };
    if (runtime_.on_main_thread()) {
      stop();
    } else {
      post_main(stop);
    }
  }

 private:
  static constexpr int kNotStarted = 0, kRunning = 1, kStopped = 2;

  // --- main-thread plumbing ---
  template <typename R, typename F>
  R on_main(F&& fn, R fallback = R(Error{"the shell is not running"})) {
    if (runtime_.on_main_thread()) return fn();
    if (running_->load() == kStopped) return fallback;
    try {
      return runtime_.run_on_main(fn);
    } catch (...) {
      return fallback;  // the loop ended before the task ran
    }
  }

  template <typename F>
  Status with_window(std::string_view label, F&& fn) {
    return on_main<Status>([&]() -> Status {
      ShellWindow* w = find(label);
      if (!w) return fail("window {} not found", label);
      fn(*w);
      return {};
    });
  }

  template <typename T, typename F>
  Result<T> query_window(std::string_view label, F&& fn) {
    return on_main<Result<T>>([&]() -> Result<T> {
      ShellWindow* w = find(label);
      if (!w) return fail("window {} not found", label);
      return T(fn(*w));
    });
  }

  ShellWindow* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // --- delivery to the pages (main thread) ---
  // The largest batch of events handed to a page at once; what waits beyond
  // it follows once the page has taken this one. Small enough that the page's
  // work on one stays short, so a command's answer never waits long behind it.
  static constexpr std::size_t kEventBatchBytes = 256 << 10;
  // How long a page rests after a batch that held events that may be
  // dropped (game lines) before the next batch of nothing but them goes.
  // Taking a flood of them without rest, a page would be busy all the time,
  // its commands would wait, and its JavaScript heap would grow well ahead
  // of its collector; rested, it still gets the newest lines ten times a
  // second. Anything else that comes goes at once, with what waits before it.
  static constexpr gint64 kLimitedPauseUs = 100 * 1000;
  // The rest while the window is not the focused one: a page behind the
  // game, whose console nobody reads, costs the processor each batch, and
  // ten of them a second would be a game's share.
  static constexpr gint64 kLimitedPauseUnfocusedUs = 1000 * 1000;

  void pump_all() {
    std::vector<std::shared_ptr<PageOutbox>> outboxes;
    {
      std::lock_guard lock(outbox_mu_);
      pump_posted_ = false;
      outboxes = outboxes_;
    }
    for (auto& outbox : outboxes) pump(outbox);
  }

  // Starts the window's page's next evaluations: one at a time, except that
  // a script never waits behind one in flight, so it and the events before it
  // go at once. A script is the window's own signal (shown, hidden), and a
  // key pressed after it must find the page told: WebKit gives the page
  // evaluations and input in the order they leave here.
  void pump(const std::shared_ptr<PageOutbox>& outbox) {
    for (;;) {
      std::optional<PageScriptQueue::Delivery> next;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(outbox_mu_);
        if (outbox->closed || (outbox->in_flight > 0 && !outbox->queue.holds_script())) return;
        if (outbox->queue.empty()) return;
        if (outbox->queue.only_limited()) {
          const gint64 now = g_get_monotonic_time();
          if (now < outbox->limited_not_before) {
            if (!std::exchange(outbox->limited_timer, true)) pump_later(outbox, outbox->limited_not_before - now);
            return;
          }
        }
        next = outbox->queue.take(kEventBatchBytes);
        if (!next) return;
        ++outbox->in_flight;
        generation = outbox->generation;
      }
      evaluate(outbox, *next, generation);
    }
  }

  void evaluate(const std::shared_ptr<PageOutbox>& outbox, const PageScriptQueue::Delivery& next,
                std::uint64_t generation) {
    struct Pending {
      GtkShellImpl* shell;
      std::shared_ptr<std::atomic<int>> running;  // the shell is gone once stopped
      std::shared_ptr<PageOutbox> outbox;
      std::uint64_t generation;
      bool events;
      bool limited;
    };
    // The completion says the page has run it: its listeners have had the
    // events, so the next may go.
    GAsyncReadyCallback done = [](GObject* view, GAsyncResult* result, gpointer data) {
      std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
      GError* error = nullptr;
      JSCValue* value =
          pending->events
              ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)
              : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
      if (value) g_object_unref(value);
      if (error) g_error_free(error);
      if (pending->running->load() == kStopped) return;
      {
        std::lock_guard lock(pending->shell->outbox_mu_);
        if (pending->outbox->closed || pending->outbox->generation != pending->generation) return;
        if (pending->outbox->in_flight > 0) --pending->outbox->in_flight;
        if (pending->limited) {
          GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
          const bool focused = GTK_IS_WINDOW(top) && gtk_window_is_active(GTK_WINDOW(top));
          pending->outbox->limited_not_before =
              g_get_monotonic_time() + (focused ? kLimitedPauseUs : kLimitedPauseUnfocusedUs);
        }
      }
      pending->shell->pump(pending->outbox);
    };
    auto* pending = new Pending{this, running_, outbox, generation, next.events, next.limited};
    const std::string& text = next.text;
    if (!next.events) {
      webkit_web_view_evaluate_javascript(outbox->view, text.c_str(), static_cast<gssize>(text.size()), nullptr,
                                          nullptr, nullptr, done, pending);
      return;
    }
    // Events go as the argument of one unchanging function, never as script
    // text: the page would keep the code of every distinct script it ran.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "events", g_variant_new_string(text.c_str()));
    // Held here whether or not the call takes a reference of its own.
    GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(outbox->view, kEmitBatchBody.data(),
                                                   static_cast<gssize>(kEmitBatchBody.size()), held, nullptr,
                                                   nullptr, nullptr, done, pending);
    g_variant_unref(held);
  }

  // A window that takes the focus gets what waits at once: its page rested
  // the longer while unfocused, and a console opened now must not lag.
  void watch_focus_for_delivery(GtkWindow* window, const std::shared_ptr<PageOutbox>& outbox) {
    struct Watch {
      GtkShellImpl* shell;
      std::shared_ptr<std::atomic<int>> running;
      std::shared_ptr<PageOutbox> outbox;
    };
    g_signal_connect_data(
        window, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
          auto* watch = static_cast<Watch*>(data);
          if (!gtk_window_is_active(w) || watch->running->load() == kStopped) return;
          {
            std::lock_guard lock(watch->shell->outbox_mu_);
            if (watch->outbox->closed) return;
            watch->outbox->limited_not_before = 0;
          }
          watch->shell->pump(watch->outbox);
        }),
        new Watch{this, running_, outbox}, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
        GConnectFlags(0));
  }

  // Pumps the window's page once `delay_us` have passed.
  void pump_later(const std::shared_ptr<PageOutbox>& outbox, gint64 delay_us) {
    struct Held {
      GtkShellImpl* shell;
      std::shared_ptr<std::atomic<int>> running;
      std::shared_ptr<PageOutbox> outbox;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>((delay_us + 999) / 1000),
        [](gpointer data) -> gboolean {
          auto* held = static_cast<Held*>(data);
          if (held->running->load() == kStopped) return G_SOURCE_REMOVE;
          {
            std::lock_guard lock(held->shell->outbox_mu_);
            held->outbox->limited_timer = false;
          }
          held->shell->pump(held->outbox);
          return G_SOURCE_REMOVE;
        },
        new Held{this, running_, outbox}, [](gpointer data) { delete static_cast<Held*>(data); });
  }

  // The page's web process has ended, or its page has been replaced: what
  // was in flight may never be told taken.
  void restart_delivery(const std::shared_ptr<PageOutbox>& outbox) {
    {
      std::lock_guard lock(outbox_mu_);
      ++outbox->generation;
      outbox->in_flight = 0;
    }
    pump(outbox);
  }

  // --- web context ---
  void build_context() {
    std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config_.identifier;
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config_.identifier;
    // WebKit keeps the page's storage and its HSTS list there with modes of
    // its own: the two folders, ours alone, keep them from other users.
    for (const auto& dir : {data_dir, cache_dir}) (void)create_private_folders(dir, dir);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(context_, kScheme, &GtkShellImpl::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    settings_ = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings_, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
    // Opaque windows are drawn without accelerated compositing. Where WebKit
    // has no GPU (software GL), its accelerated drawing presents each frame
    // seconds late on a busy machine and now and then presents an older
    // frame again, or an empty one, between two screens of the page; the
    // plain drawing has neither fault. See-through windows keep compositing:
    // without it their translucent areas are not repainted right.
    opaque_settings_ = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(opaque_settings_, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(opaque_settings_, FALSE);
    webkit_settings_set_hardware_acceleration_policy(opaque_settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

#ifdef VM_WEBKIT_AUTOMATION
    automation_ = config_.allow_automation;
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShellImpl::on_automation_started), this);
    }
#endif
  }

  // The text handed over without a copy; freed with the last reference.
  static GBytes* bytes_of(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShellImpl*>(data);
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

  // --- windows ---
  Status create_window_now(const WindowConfig& config) {
    if (config.label.empty()) return fail("a window needs a label");
    if (find(config.label)) return fail("a window with the label {} already exists", config.label);

    auto w = std::make_unique<ShellWindow>();
    w->shell = this;
    w->outbox = std::make_shared<PageOutbox>(config_.pending_event_limits);
    w->label = config.label;
    w->url = config.url;
    w->window = GTK_WINDOW(gtk_window_new(config.override_redirect ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
    GtkWidget* widget = GTK_WIDGET(w->window);
    gtk_widget_set_name(widget, config.label.c_str());
    gtk_window_set_title(w->window, config.title.c_str());
    gtk_window_set_default_size(w->window, std::max(1, config.width), std::max(1, config.height));
    if (config.min_width || config.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = config.min_width.value_or(1);
      geometry.min_height = config.min_height.value_or(1);
      gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.x && config.y) {
      gtk_window_move(w->window, *config.x, *config.y);
    } else if (config.center) {
      gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(w->window, config.decorations);
    // A window the user may not resize is held at its size by its size hints
    // alone, which it takes anew with every size it is given. One that GTK
    // keeps from resizing takes the largest size its page ever asked for, so
    // it would never shrink again.
    w->fixed_size = !config.resizable;
    if (w->fixed_size) hold_size(w->window, std::max(1, config.width), std::max(1, config.height));
    gtk_window_set_keep_above(w->window, config.always_on_top);
    gtk_window_set_accept_focus(w->window, config.focusable);
    gtk_window_set_focus_on_map(w->window, config.focusable && config.focused);
    gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(w->window, config.skip_taskbar);
    if (config.transparent) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
        gtk_widget_set_visual(widget, visual);
      }
      gtk_widget_set_app_paintable(widget, TRUE);
    }

    w->content = webkit_user_content_manager_new();
    std::function<Json(const std::string&)> start_answers;
    {
      std::lock_guard lock(handler_mu_);
      start_answers = start_answers_;
    }
    const Json answers = start_answers ? start_answers(config.label) : Json::object();
    std::string script = channel_script(invoke_key_, config.label, answers);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
    const bool clear_repaints = config.transparent && repaints_accumulate(settings_);
    if (clear_repaints) {
      WebKitUserScript* told = webkit_user_script_new(kRepaintsAccumulateScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(w->content, told);
      webkit_user_script_unref(told);
    }
    std::string signal = fmt::format("script-message-with-reply-received::{}", kMessageHandlerName);
    g_signal_connect(w->content, signal.c_str(), G_CALLBACK(&GtkShellImpl::on_script_message), w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        w->content, std::string(kMessageHandlerName).c_str(), nullptr);

    w->view = make_view(w->content, config.transparent ? settings_ : opaque_settings_);
    w->outbox->view = w->view;
    if (clear_repaints) keep_repaints_clear(w->view);
    if (config.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    } else if (config.background_rgb) {
      apply_background(*w, *config.background_rgb);
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShellImpl::on_decide_policy), nullptr);
    // The page (or an automation client) closing its view closes the window.
    g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                       gtk_widget_destroy(GTK_WIDGET(window));
                     }),
                     w->window);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    g_signal_connect(w->view, "key-press-event", G_CALLBACK(&GtkShellImpl::on_view_key_press), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkShellImpl::on_load_changed), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkShellImpl::on_web_process_terminated), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkShellImpl::on_window_destroyed), w.get());
    watch_focus_for_delivery(w->window, w->outbox);
    if (config.click_through) apply_click_through(*w, true);

    // A later view shares the first one's web process: its document is asked
    // for through the scheme (see load_page), once the pages before it have
    // loaded (see queue_load).
    const bool hand_over = windows_.empty();
    ShellWindow* raw = w.get();
    {
      std::lock_guard lock(outbox_mu_);
      outboxes_.push_back(w->outbox);
    }
    windows_.emplace(config.label, std::move(w));
    queue_load(raw->label, hand_over);
    if (config.visible) gtk_widget_show(GTK_WIDGET(raw->window));
    return {};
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
  void load_page(WebKitWebView* view, const std::string& url, bool hand_over) {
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
  std::optional<std::string> entry_document(const std::string& url) const {
    auto reply = serve_asset(config_, url);
    if (!reply || reply->mime_type != "text/html") return std::nullopt;
    if (!reply->content_security_policy || reply->content_security_policy->empty()) return std::move(reply->body);
    return with_policy_element(reply->body, *reply->content_security_policy);
  }

  // The page's own background from the first frame: the view draws this
  // colour until the page paints, and the window behind it too, so neither
  // the webview's white nor the theme's grey ever shows.
  static void apply_background(ShellWindow& w, std::uint32_t rgb) {
    GdkRGBA colour{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
    webkit_web_view_set_background_color(w.view, &colour);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", rgb & 0xffffffu);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  WebKitWebView* make_view(WebKitUserContentManager* content, WebKitSettings* settings) {
    // Later views share the first one's web process (and with it the context
    // and the page storage).
    WebKitWebView* related = nullptr;
    for (auto& [label, window] : windows_) {
      related = window->view;
      break;
    }
    gboolean automation = automation_ ? TRUE : FALSE;
    GObject* view = related
                        ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                content, "settings", settings, "is-controlled-by-automation",
                                                automation, nullptr))
                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                                content, "settings", settings, "is-controlled-by-automation",
                                                automation, nullptr));
    return WEBKIT_WEB_VIEW(view);
  }

  // Minimum and maximum size both `width` x `height` (logical pixels).
  static void hold_size(GtkWindow* window, int width, int height) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  static void apply_click_through(ShellWindow& w, bool on) {
    cairo_region_t* empty = cairo_region_create();
    // Set on the widget so it survives realize; applied to the X window too
    // when it exists already.
    gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), on ? empty : nullptr);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      gdk_window_input_shape_combine_region(gdk, on ? empty : nullptr, 0, 0);
    }
    cairo_region_destroy(empty);
  }

  // --- key presses handed back by the page ---
  // The web view shows a press to its page and, when the page did not use
  // it, hands it back to GTK a moment later; the view passes the next press
  // that reaches it on to its parent instead of the page, taking it for that
  // one. GTK drops a key event whose window is hidden by then, so a press
  // handed back after a hide (the hotkey's modifier reaches the open overlay
  // just before the hotkey hides it) would cost the first key press after the
  // window is shown again. Such a press is given to the view directly, which
  // then lets it go as GTK would have.
  static constexpr std::size_t kPagePressesKept = 16;

  static KeyPressMark mark_of(const GdkEventKey& event) {
    return KeyPressMark{event.time, event.hardware_keycode, event.state};
  }

  // Runs before the view's own handling: a press seen before is one coming
  // back, any other one goes to the page.
  static gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& presses = static_cast<ShellWindow*>(data)->page_presses;
    const KeyPressMark mark = mark_of(*event);
    if (auto seen = std::find(presses.begin(), presses.end(), mark); seen != presses.end()) {
      presses.erase(seen);
    } else {
      presses.push_back(mark);
      if (presses.size() > kPagePressesKept) presses.pop_front();
    }
    return FALSE;
  }

  // Sees every key event before GTK delivers it.
  static gint on_key_snoop(GtkWidget* grab_widget, GdkEventKey* event, gpointer data) {
    if (event->type != GDK_KEY_PRESS || !event->window || gdk_window_is_viewable(event->window)) return FALSE;
    auto* self = static_cast<GtkShellImpl*>(data);
    GtkWidget* toplevel = gtk_widget_get_toplevel(grab_widget);
    for (auto& [label, w] : self->windows_) {
      if (GTK_WIDGET(w->window) != toplevel) continue;
      const auto& presses = w->page_presses;
      if (std::find(presses.begin(), presses.end(), mark_of(*event)) == presses.end()) return FALSE;
      gboolean handled = FALSE;
      g_signal_emit_by_name(w->view, "key-press-event", event, &handled);
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    // What the document before took is never told taken: the next goes on.
    if (event == WEBKIT_LOAD_STARTED) w->shell->forget_listeners(w->outbox);
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) w->shell->restart_delivery(w->outbox);
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->shell->load_done(w->label);
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(w->shell->handler_mu_);
      handler = w->shell->page_loaded_;
    }
    if (handler) handler(w->label);
  }

  // A view whose web process ended shows nothing and answers nothing until it
  // loads again. Related views share one web process, so its end reaches
  // every window, and each loads its own page again (through the scheme).
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                           : "it was ended";
    std::fprintf(stderr, "The web process of window %s ended (%s); its page is loaded again\n", w->label.c_str(), why);
    w->shell->forget_listeners(w->outbox);
    w->shell->restart_delivery(w->outbox);
    w->shell->queue_load(w->label, /*hand_over=*/false);
  }

  // Windows load their pages one after another: two loads started together
  // while the shared web process starts (the first window's, or anew after
  // it ended) can hang it, one page stopping after its commit and the other
  // never starting, which leaves both windows blank.
  void queue_load(const std::string& label, bool hand_over) {
    const auto queued = std::find_if(loads_.begin(), loads_.end(), [&](const auto& l) { return l.first == label; });
    if (queued == loads_.begin() && queued != loads_.end()) {
      // Its web process ended while its page was loading: load it anew.
      queued->second = hand_over;
      start_load();
    } else if (queued == loads_.end()) {
      loads_.emplace_back(label, hand_over);
      if (loads_.size() == 1) start_load();
    }
  }

  // Loads the page of the first window waiting for its page.
  void start_load() {
    while (!loads_.empty()) {
      if (ShellWindow* w = find(loads_.front().first)) return load_page(w->view, w->url, loads_.front().second);
      loads_.pop_front();
    }
  }

  // The window's load has finished (or failed): the next waiting one loads.
  void load_done(const std::string& label) {
    if (loads_.empty() || loads_.front().first != label) return;
    loads_.pop_front();
    start_load();
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    GtkShellImpl* self = w->shell;
    g_signal_handlers_disconnect_by_data(w->content, w);
    webkit_user_content_manager_unregister_script_message_handler(w->content,
                                                                  std::string(kMessageHandlerName).c_str());
    g_object_unref(w->content);
    {
      std::lock_guard lock(self->outbox_mu_);
      w->outbox->closed = true;
      std::erase(self->outboxes_, w->outbox);
    }
    auto it = self->windows_.find(w->label);
    if (it != self->windows_.end() && it->second.get() == w) {
      const std::string label = w->label;
      self->windows_.erase(it);  // w is gone
      // A window closed while its page waits or loads holds up no other.
      const bool was_loading = !self->loads_.empty() && self->loads_.front().first == label;
      std::erase_if(self->loads_, [&](const auto& l) { return l.first == label; });
      if (was_loading) self->start_load();
    }
    if (self->holds_the_program_open()) return;
    if (self->running_->load() == kRunning && gtk_main_level() > 0) gtk_main_quit();
  }

  // The program ends with the windows the shell opened by itself (the main
  // window), whatever windows made later are still there (the overlay's,
  // hidden while a game runs); without such windows, with its last window.
  bool holds_the_program_open() {
    bool configured = false;
    for (const auto& window : config_.windows) {
      if (find(window.label)) return true;
      configured = true;
    }
    return !configured && !windows_.empty();
  }

  // Hands the window to the window manager's move while the left button is
  // still down. A press already released would leave the window glued to the
  // pointer, so then nothing happens.
  static void start_dragging(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gdk || !pointer) return;
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  }

  // Only the page's own origin may be shown; new windows are never opened.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (!is_own_origin(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // --- the page channel ---
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    w->shell->handle_message(*w, value, reply);
    return TRUE;
  }

  void handle_message(ShellWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(value), main_thread_);
    Reply answer = [slot](bool ok, Json v) { slot->answer(ok, std::move(v)); };

    if (!jsc_value_is_string(value)) return answer(false, Json("invalid message: not a text"));
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);

    auto message = parse_channel_message(text, invoke_key_);
    if (!message) return answer(false, Json(message.error()));

    if (is_shell_operation_name(message->command)) return run_shell_operation(w, *message, answer);

    InvokeHandler handler;
    {
      std::lock_guard lock(handler_mu_);
      handler = handler_;
    }
    std::string command = message->command;
    PageCall call{std::move(message->command), std::move(message->args), w.label, answer};
    if (!handler || !handler(std::move(call))) answer(false, Json(fmt::format("Command {} not found", command)));
  }

  void run_shell_operation(ShellWindow& w, const ChannelMessage& message, const Reply& answer) {
    auto op = parse_shell_operation(message.command);
    if (!op) return answer(false, Json(fmt::format("Command {} not found", message.command)));
    // Granted only to the page from the embedded files.
    if (!is_permitted(config_.permissions, w.label, op->permission()) ||
        !is_own_origin(webkit_web_view_get_uri(w.view))) {
      return answer(false, Json(refusal_text(*op, w.label)));
    }
    const std::string& group = op->group;
    const std::string& name = op->operation;
    GtkWindow* window = w.window;

    if (group == "window") {
      if (name == "minimize") {
        gtk_window_iconify(window);
      } else if (name == "maximize") {
        gtk_window_maximize(window);
      } else if (name == "unmaximize") {
        gtk_window_unmaximize(window);
      } else if (name == "toggle_maximize") {
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
      } else if (name == "close") {
        answer(true, nullptr);
        // Not inside the view's own message emission.
        post_main([this, label = w.label] {
          if (ShellWindow* target = find(label)) gtk_widget_destroy(GTK_WIDGET(target->window));
        });
        return;
      } else if (name == "start_dragging") {
        start_dragging(window);
      } else if (name == "is_visible") {
        return answer(true, Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)))));
      } else if (name == "is_maximized") {
        return answer(true, Json(static_cast<bool>(gtk_window_is_maximized(window))));
      } else {
        return answer(false, Json(fmt::format("{}.{} not supported", group, name)));
      }
      return answer(true, nullptr);
    }
    if (group == "event" && (name == "listen" || name == "unlisten")) {
      // Listeners live in the page's channel script; this is the permission gate.
      // Counted before the answer: an event sent from here on reaches the listener.
      const Json& args = message.args.object;
      auto event = args.is_object() ? args.find("event") : args.end();
      if (!args.is_object() || event == args.end() || !event->is_string()) return answer(true, nullptr);
      const auto& event_name = event->get_ref<const std::string&>();
      count_listener(*w.outbox, event_name, name == "listen");
      answer(true, nullptr);
      if (name == "listen") tell_listening(w.label, event_name);
      return;
    }
    if (group == "dialog" && name == "open") {
      FileDialogOptions options;
      const Json& args = message.args.object;
      if (args.is_object()) {
        if (auto d = args.find("directory"); d != args.end() && d->is_boolean()) options.directory = d->get<bool>();
        if (auto t = args.find("title"); t != args.end() && t->is_string()) options.title = t->get<std::string>();
      }
      open_file_dialog(window, options, [answer](std::optional<std::string> path) {
        answer(true, path ? Json(*path) : Json(nullptr));
      });
      return;
    }
    answer(false, Json(fmt::format("{}.{} not supported", group, name)));
  }

  void count_listener(PageOutbox& outbox, const std::string& name, bool added) {
    std::lock_guard lock(outbox_mu_);
    if (added) {
      ++outbox.listeners[name];
    } else if (auto it = outbox.listeners.find(name); it != outbox.listeners.end() && --it->second == 0) {
      outbox.listeners.erase(it);
    }
  }

  // A document that starts loading has no listeners yet; it tells its own.
  void forget_listeners(const std::shared_ptr<PageOutbox>& outbox) {
    std::lock_guard lock(outbox_mu_);
    outbox->listeners.clear();
  }

  // Runs the listening handler outside the page's message; what it sends
  // reaches the new listener (the page keeps the event's payloads that come
  // before its answer).
  void tell_listening(const std::string& label, const std::string& event) {
    std::function<void(const std::string&, const std::string&)> handler;
    {
      std::lock_guard lock(handler_mu_);
      handler = listening_;
    }
    if (handler) post_main([handler, label, event] { handler(label, event); });
  }

#ifdef VM_WEBKIT_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShellImpl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.product_name.c_str());
    if (auto v = parse_semver(self->config_.version)) {
      webkit_application_info_set_version(info, static_cast<guint64>(v->major), static_cast<guint64>(v->minor),
                                          static_cast<guint64>(v->patch));
    }
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShellImpl::on_automation_view), self);
  }

  // The driver works on the main window's page; it never gets a window of its own.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkShellImpl*>(data);
    ShellWindow* target = self->find("main");
    if (!target && !self->windows_.empty()) target = self->windows_.begin()->second.get();
    return target ? target->view : nullptr;
  }
#endif

  ShellConfig config_;
  std::string invoke_key_;
  Runtime& runtime_;
  std::thread::id main_thread_;
  std::shared_ptr<std::atomic<int>> running_;

  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitSettings* opaque_settings_ = nullptr;
  bool automation_ = false;
  guint key_snooper_ = 0;

  std::mutex handler_mu_;
  InvokeHandler handler_;
  std::function<void(const std::string&)> page_loaded_;
  std::function<void(const std::string&, const std::string&)> listening_;
  std::function<Json(const std::string&)> start_answers_;

  // What waits for each window's page (see PageOutbox).
  std::mutex outbox_mu_;
  std::vector<std::shared_ptr<PageOutbox>> outboxes_;
  bool pump_posted_ = false;

  // Main thread only.
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  // Windows waiting to load their page (label, document handed over), in
  // turn: the first one's page is loading (see queue_load).
  std::deque<std::pair<std::string, bool>> loads_;
};

}  // namespace

std::unique_ptr<GtkShell> GtkShell::create(ShellConfig config, std::string invoke_key, Runtime& runtime) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkShellImpl>(std::move(config), std::move(invoke_key), runtime);
}

}  // namespace vm::platform::linux_shell
