/*
 * Runs the program's GTK windows, each holding one WebKit view, and carries calls, scripts and
 * events between their pages and the program. Requests by window label go through calls_ to the
 * main thread, where the window is looked up and acted on. A page's message comes back through
 * handle_message, which answers it from the shell's own operations or from the installed handler.
 * Scripts and events leave through the shared PageDelivery, which is told of focus, listeners and
 * reloads. Page loads go through one queue that start_load drives. The shared loop flag tells
 * posted work and timers whether the shell still stands.
 */
#include "platform/linux/gtk_shell.hpp"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/clear_repaints.hpp"
#include "platform/linux/key_hand_back.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/linux/page_channel.hpp"
#include "platform/linux/page_delivery.hpp"
#include "platform/linux/page_load_queue.hpp"
#include "platform/linux/shell_operations.hpp"
#include "platform/linux/shell_permissions.hpp"
#include "platform/linux/shell_window.hpp"
#include "platform/linux/web_context.hpp"
#include "platform/linux/x11_window_stacking.hpp"

namespace vm::platform::linux_shell {
namespace {

// Builds the hooks through which the delivery reaches the main loop. They hold the shared flag and
// not the shell, so they may outlive it.
PageDeliveryHooks main_loop_hooks(LoopFlag loop) {
  PageDeliveryHooks hooks;
  hooks.post = [loop](std::function<void()> task) {
    // Work posted before the loop starts is still posted; only after it has stopped is it dropped,
    // as nothing would run it.
    if (loop->load() != LoopState::stopped) post_main(std::move(task));
  };
  hooks.after = [loop](std::int64_t delay_us, std::function<void()> task) {
    // A GLib timer carries just a pointer, so the task moves to the heap. The destroy callback
    // frees it when the source is removed.
    auto* held = new std::function<void()>(std::move(task));
    // The delay is rounded up to whole milliseconds so that the task never runs early: 1 us gives
    // 1 ms, and 1500 us gives 2499 / 1000 = 2 ms.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>((delay_us + 999) / 1000),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  // Monotonic microseconds, the same unit as the delay, and unaffected by changes to the system
  // clock.
  hooks.now_us = [] { return static_cast<std::int64_t>(g_get_monotonic_time()); };
  return hooks;
}

class GtkShellImpl final : public GtkShell {
 public:
  // The members are built in the order they are declared: calls_ and delivery_ take loop_, and
  // delivery_ and web_ read config_, so those two must stay declared before them. The callback
  // given to web_ picks the view of the window "main", else that of the first label in map order,
  // else null.
  GtkShellImpl(ShellConfig config, std::string invoke_key, Runtime& runtime)
      : config_(std::move(config)),
        invoke_key_(std::move(invoke_key)),
        runtime_(runtime),
        main_thread_(std::this_thread::get_id()),
        loop_(std::make_shared<std::atomic<LoopState>>(LoopState::not_started)),
        calls_(runtime, loop_),
        delivery_(PageDelivery::create(config_.pending_event_limits, main_loop_hooks(loop_))),
        web_(config_, [this]() -> WebKitWebView* {
          ShellWindow* target = find("main");
          if (!target && !windows_.empty()) target = windows_.begin()->second.get();
          return target ? target->view : nullptr;
        }) {
    runtime_.set_main_poster(
        [loop = loop_](Runtime::Task task) {
          // After the loop ended nothing would run the task: drop it, which
          // breaks the waiter's promise instead of blocking it forever.
          if (loop->load() == LoopState::stopped) return;
          post_main(std::move(task));
        },
        main_thread_);
    // The snooper is deprecated in GTK 3 but sees a key before GTK picks the widget that gets it,
    // which on_key_snoop relies on. It holds a bare pointer to the shell, so the destructor
    // removes it first.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    key_snooper_ = gtk_key_snooper_install(&GtkShellImpl::on_key_snoop, this);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  ~GtkShellImpl() override {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_key_snooper_remove(key_snooper_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    loop_->store(LoopState::stopped);
    // The flag is already stopped here, so closing the windows neither quits a loop nor lets a
    // pending timer touch the shell. Each destroy runs on_window_destroyed, which erases the map
    // entry; without that erase the loop below would not end.
    delivery_->stop();
    while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
  }

  // --- GtkShell ---
  void set_invoke_handler(InvokeHandler handler) override {
    std::lock_guard lock(handler_mu_);
    handler_ = std::move(handler);
  }

  // Makes the configured windows, then blocks in the GTK loop until something quits it. A window
  // that cannot be made is reported and the others are still tried.
  int run(std::function<void()> on_ready) override {
    for (const auto& window : config_.windows) {
      if (auto made = create_window_now(window); !made) {
        std::fprintf(stderr, "window %s could not be created: %s\n", window.label.c_str(), made.error().c_str());
      }
    }
    // Set before the loop is entered, because on_window_destroyed quits the loop only while the
    // flag says running.
    loop_->store(LoopState::running);
    if (on_ready) post_main(std::move(on_ready));
    gtk_main();
    // From here on posted tasks are dropped, and timers that check the flag leave the shell alone.
    loop_->store(LoopState::stopped);
    return 0;
  }

  // --- Shell ---
  Status create_window(const WindowConfig& config) override {
    // The lambda refers to the caller's config, so on_main must not return while the lambda could
    // still run.
    return calls_.on_main<Status>([&] { return create_window_now(config); });
  }
  bool has_window(std::string_view label) override {
    return calls_.on_main<bool>([&] { return find(label) != nullptr; }, false);
  }
  Status show(std::string_view label) override { return with_window(label, show_window); }
  Status hide(std::string_view label) override { return with_window(label, hide_window); }
  Status close(std::string_view label) override {
    // The destroy signal runs on_window_destroyed, which frees the ShellWindow, so w must not be
    // used after this call.
    return with_window(label, [](ShellWindow& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
  }
  Status focus(std::string_view label) override {
    return with_window(label, [](ShellWindow& w) { gtk_window_present(w.window); });
  }
  Status focus_for_input(std::string_view label, std::uint32_t input_time) override {
    // The namespace is spelled out because the method of the same name would hide the free
    // function.
    return with_window(label, [input_time](ShellWindow& w) { linux_shell::focus_for_input(w, input_time); });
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
  Result<bool> is_focused(std::string_view label) override { return query_window<bool>(label, window_is_focused); }

  Status set_position(std::string_view label, int x, int y) override {
    return with_window(label, [x, y](ShellWindow& w) { move_window(w, x, y); });
  }
  Status set_size(std::string_view label, int width, int height) override {
    return with_window(label, [width, height](ShellWindow& w) { resize_window(w, width, height); });
  }
  Result<Rect> outer_rect(std::string_view label) override { return query_window<Rect>(label, outer_rect_of); }
  Status set_always_on_top(std::string_view label, bool on) override {
    return with_window(label, [on](ShellWindow& w) { gtk_window_set_keep_above(w.window, on); });
  }
  Status set_focusable(std::string_view label, bool on) override {
    return with_window(label, [on](ShellWindow& w) {
      // Two separate hints: the first says whether the window takes the focus at all, the second
      // whether it takes it on being mapped.
      gtk_window_set_accept_focus(w.window, on);
      gtk_window_set_focus_on_map(w.window, on);
    });
  }
  Status set_click_through(std::string_view label, bool on) override {
    return with_window(label, [on](ShellWindow& w) { apply_click_through(w, on); });
  }
  Result<bool> shows_through(std::string_view label) override {
    return query_window<bool>(label, linux_shell::shows_through);
  }

  Status eval_script(std::string_view label, const std::string& script) override {
    // The script goes through the page's delivery and not straight to the view, so it passes
    // through the same page record as restarts and focus changes.
    return with_window(label, [this, &script](ShellWindow& w) { delivery_->push_script(w.page, script); });
  }

  // Calls the delivery on the caller's own thread, without the hop to the main thread that the
  // window methods make.
  void emit(std::string_view event, const Json& payload) override { delivery_->emit(event, payload); }

  std::optional<MonitorInfo> primary_monitor() override {
    return calls_.on_main<std::optional<MonitorInfo>>(
        []() -> std::optional<MonitorInfo> {
          GdkDisplay* display = gdk_display_get_default();
          if (!display) return std::nullopt;
          GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
          // A display may name no primary monitor, as is usual on Wayland; the first one listed
          // then stands in.
          if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
          if (!monitor) return std::nullopt;
          GdkRectangle geometry{};
          gdk_monitor_get_geometry(monitor, &geometry);
          int scale = gdk_monitor_get_scale_factor(monitor);
          // GDK gives the geometry in logical pixels, so it is multiplied by the scale: 1920 x
          // 1080 at scale 2 is reported as 3840 x 2160 with scale 2.0.
          return MonitorInfo{geometry.width * scale, geometry.height * scale, static_cast<double>(scale)};
        },
        std::nullopt);
  }

  // The handler runs on the main thread each time a page finishes loading, so a reload calls it
  // again for the same label.
  void set_page_loaded_handler(std::function<void(const std::string& label)> handler) override {
    std::lock_guard lock(handler_mu_);
    page_loaded_ = std::move(handler);
  }

  // Asked once per window, while the window is made. For the configured windows it must therefore
  // be set before run(); setting it later does not change windows that already exist.
  void set_start_answers_handler(std::function<Json(const std::string& label)> handler) override {
    std::lock_guard lock(handler_mu_);
    start_answers_ = std::move(handler);
  }

  void set_listening_handler(std::function<void(const std::string&, const std::string&)> handler) override {
    std::lock_guard lock(handler_mu_);
    listening_ = std::move(handler);
  }

  void quit() override {
    if (loop_->load() == LoopState::stopped) return;
    auto stop = [] {
      // gtk_main_quit is only valid inside a running loop, so at level 0 the request does nothing.
      if (gtk_main_level() > 0) gtk_main_quit();
    };
    if (runtime_.on_main_thread()) {
      stop();
    } else {
      // GTK may only be called on the main thread, so other threads post the stop and return
      // without waiting for it.
      post_main(stop);
    }
  }

 private:
  // Hands calls_ a way to look the label up, so that the lookup happens next to the action and no
  // window pointer is carried between threads.
  template <typename F>
  Status with_window(std::string_view label, F&& fn) {
    return calls_.with_window([this](std::string_view l) { return find(l); }, label, std::forward<F>(fn));
  }
  template <typename T, typename F>
  Result<T> query_window(std::string_view label, F&& fn) {
    return calls_.query_window<T>([this](std::string_view l) { return find(l); }, label, std::forward<F>(fn));
  }

  // Signal handlers are static and mostly receive just the ShellWindow; its owner field leads back
  // to the shell.
  static GtkShellImpl* owner_of(ShellWindow* w) { return static_cast<GtkShellImpl*>(w->owner); }

  // Main thread only. The pointer is good until that window is destroyed, so work that runs later
  // keeps the label and looks it up again.
  ShellWindow* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Runs `fn(window)` on the main thread later, if the window is still there.
  void later_for(const std::string& label, std::function<void(ShellWindow&)> fn) {
    post_main([this, loop = loop_, label, fn = std::move(fn)] {
      // Checked before any member is used: once the loop has stopped, the captured shell may be
      // gone.
      if (loop->load() == LoopState::stopped) return;
      if (ShellWindow* w = find(label)) fn(*w);
    });
  }

  // --- windows ---
  Status create_window_now(const WindowConfig& config) {
    // Both refusals come before anything is built, so a failure leaves nothing to undo.
    if (config.label.empty()) return fail("a window needs a label");
    if (find(config.label)) return fail("a window with the label {} already exists", config.label);

    auto w = std::make_unique<ShellWindow>();
    // Set before any signal is connected, as the handlers find the shell through it.
    w->owner = this;
    w->label = config.label;
    w->url = config.url;
    w->window = new_gtk_window(config);
    w->fixed_size = !config.resizable;

    // This reference belongs to the window and is given back in on_window_destroyed.
    w->content = webkit_user_content_manager_new();
    std::function<Json(const std::string&)> start_answers;
    {
      std::lock_guard lock(handler_mu_);
      // Copied under the lock and called after it is released: the mutex is not recursive, so a
      // handler that sets another handler would otherwise block itself.
      start_answers = start_answers_;
    }
    const Json answers = start_answers ? start_answers(config.label) : Json::object();
    // Added before the view exists, so that even the first document starts with the channel in
    // place.
    add_user_script(w->content, channel_script(invoke_key_, config.label, answers).c_str());
    const bool clear_repaints = config.transparent && repaints_accumulate(web_.settings(true));
    if (clear_repaints) add_user_script(w->content, kRepaintsAccumulateScript);
    std::string signal = fmt::format("script-message-with-reply-received::{}", kMessageHandlerName);
    // Connected before the name is registered, so that no message can arrive while nothing
    // listens. The signal's detail limits it to messages sent under that name.
    g_signal_connect(w->content, signal.c_str(), G_CALLBACK(&GtkShellImpl::on_script_message), w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        w->content, std::string(kMessageHandlerName).c_str(), nullptr);

    // Later views share the first one's web process.
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
    // The related view is that of the lowest label in map order, or null when this is the first
    // window.
    w->view = web_.make_view(w->content, config.transparent, related);
    WebKitWebView* view = w->view;
    // The callback keeps the bare view pointer, so the page must be taken out of the delivery when
    // the window goes, as on_window_destroyed does.
    w->page = delivery_->add_page(
        [view, main = main_thread_](const PageScriptQueue::Delivery& delivery, std::function<void()> done) {
          expect_main_thread(main, "a page's view given a script");
          evaluate_in_view(view, delivery, std::move(done));
        });
    if (clear_repaints) keep_repaints_clear(w->view);
    if (config.transparent) {
      // Alpha 0 lets what lies behind the window show. A transparent window ignores
      // background_rgb.
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    } else if (config.background_rgb) {
      apply_background(*w, *config.background_rgb);
    }
    // Needs no window or shell, hence the null data; the disconnects in on_window_destroyed do not
    // cover it.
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
    watch_focus_for_delivery(w->window, w->page);
    if (config.click_through) apply_click_through(*w, true);

    // A later view shares the first one's web process: its document is asked
    // for through the scheme (see WebContext::load_page), once the pages
    // before it have loaded (see PageLoadQueue).
    const bool hand_over = windows_.empty();
    // w is moved into the map next, so the raw pointer is kept for the lines after. hand_over had
    // to be read before the insertion, since the map is never empty after it.
    ShellWindow* raw = w.get();
    windows_.emplace(config.label, std::move(w));
    // Must follow the insertion: start_load looks the window up by label and would count a missing
    // one as removed.
    start_load(loads_.queue(raw->label, hand_over));
    // Shown only now that it is fully set up. A window that starts hidden loads its page all the
    // same.
    if (config.visible) gtk_widget_show(GTK_WIDGET(raw->window));
    return {};
  }

  // The page's delivery hears whether its window has the focus. The handler
  // holds the delivery weakly and the page's own record, never the window.
  void watch_focus_for_delivery(GtkWindow* window, const PageDelivery::PageRef& page) {
    struct Watch {
      std::weak_ptr<PageDelivery> delivery;
      PageDelivery::PageRef page;
    };
    // The closure owns the Watch and deletes it when the handler is disconnected or the window is
    // finalized.
    g_signal_connect_data(
        window, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
          auto* watch = static_cast<Watch*>(data);
          if (auto delivery = watch->delivery.lock()) delivery->set_focused(watch->page, gtk_window_is_active(w));
        }),
        new Watch{delivery_, page}, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
        GConnectFlags(0));
    // The signal only tells of changes, so the state at the start is passed on by hand.
    delivery_->set_focused(page, gtk_window_is_active(window));
  }

  // The script runs in the top frame only, before the document's own scripts, and with no URL
  // lists it applies to every page of the view. The manager keeps its own reference, so the local
  // one is dropped.
  static void add_user_script(WebKitUserContentManager* content, const char* source) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // The window's handlers all carry it: each is disconnected before it goes,
  // so none can run with it once it is gone.
  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    GtkShellImpl* self = owner_of(w);
    g_signal_handlers_disconnect_by_data(w->content, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    // The view's "close" handler carries the GTK window instead of w, so it needs a disconnect of
    // its own.
    g_signal_handlers_disconnect_by_data(w->view, w->window);
    g_signal_handlers_disconnect_by_data(w->window, w);
    webkit_user_content_manager_unregister_script_message_handler(w->content,
                                                                  std::string(kMessageHandlerName).c_str());
    g_object_unref(w->content);
    // Has to come before the erase below, which frees w and the page reference in it.
    self->delivery_->remove_page(w->page);
    auto it = self->windows_.find(w->label);
    if (it != self->windows_.end() && it->second.get() == w) {
      // Copied because the erase destroys the window that holds the label, while the load queue
      // still needs it.
      const std::string label = w->label;
      self->windows_.erase(it);  // w is gone
      // A window closed while its page waits or loads holds up no other.
      self->start_load(self->loads_.removed(label));
    }
    if (self->holds_the_program_open()) return;
    // Only a running loop is quit; when the destructor closes the windows the flag is already
    // stopped.
    if (self->loop_->load() == LoopState::running && gtk_main_level() > 0) gtk_main_quit();
  }

  // The program ends with the windows the shell opened by itself (the main
  // window), whatever windows made later are still there (the overlay's,
  // hidden while a game runs); without such windows, with its last window.
  bool holds_the_program_open() {
    // With "main" configured and "overlay" made later, closing "overlay" finds "main" and returns
    // true, while closing "main" returns false and ends the loop. A configured window that could
    // not be made still counts as configured.
    bool configured = false;
    for (const auto& window : config_.windows) {
      if (find(window.label)) return true;
      configured = true;
    }
    return !configured && !windows_.empty();
  }

  // --- page loads, one after another (see PageLoadQueue) ---
  void start_load(std::optional<PageLoadQueue::Load> load) {
    // Starts one load at most. A load whose window has gone is reported as removed, which may
    // yield the next one, until a load starts or none is left.
    while (load) {
      ShellWindow* w = find(load->label);
      if (!w) {
        load = loads_.removed(load->label);
        continue;
      }
      web_.load_page(w->view, w->url, load->hand_over);
      // Keeps a page that never finishes from holding up the rest. The timer is not cancelled when
      // the page does finish; it then wakes with the ticket of its own load, which tells it apart
      // from a later load of the same window.
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, PageLoadQueue::kPatienceMs,
          [](gpointer data) -> gboolean {
            auto* wake = static_cast<LoadWake*>(data);
            // The flag is read before the shell pointer, which is only good while the loop has not
            // stopped.
            if (wake->loop->load() != LoopState::stopped) wake->shell->start_load(wake->shell->loads_.timed_out(wake->ticket));
            return G_SOURCE_REMOVE;
          },
          new LoadWake{this, loop_, load->ticket}, [](gpointer data) { delete static_cast<LoadWake*>(data); });
      return;
    }
  }
  struct LoadWake {
    GtkShellImpl* shell;
    LoopFlag loop;  // the shell is gone once stopped
    std::uint64_t ticket;
  };

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    GtkShellImpl* self = owner_of(w);
    // What the document before took is never told taken: the next goes on.
    if (event == WEBKIT_LOAD_STARTED) {
      // The new document has registered no listeners yet, so the counts of the old one must not
      // carry over.
      self->delivery_->forget_listeners(w->page);
      self->loads_.started(w->label);
    }
    // WebKit also reports a finish for a load that failed before it was committed, so the delivery
    // is restarted on either event.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->delivery_->restart(w->page);
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Copied because the handler below may close the window and free w.
    const std::string label = w->label;
    self->start_load(self->loads_.finished(label));
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(self->handler_mu_);
      handler = self->page_loaded_;
    }
    if (handler) handler(label);
  }

  // A view whose web process ended shows nothing and answers nothing until it
  // loads again. Related views share one web process, so its end reaches
  // every window, and each loads its own page again (through the scheme).
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    GtkShellImpl* self = owner_of(w);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                           : "it was ended";
    std::fprintf(stderr, "The web process of window %s ended (%s); its page is loaded again\n", w->label.c_str(), why);
    // No load event has come yet for the new document, so the old one's listeners and deliveries
    // are reset here, before its load is queued.
    self->delivery_->forget_listeners(w->page);
    self->delivery_->restart(w->page);
    self->start_load(self->loads_.queue(w->label, /*hand_over=*/false));
  }

  // Only the page's own origin may be shown; new windows are never opened.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Returning TRUE means the decision has been made here; FALSE leaves it to WebKit's default,
    // which is also what responses and navigation within the own origin get.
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

  // --- key presses handed back by the page (see PagePresses) ---
  static gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    // Only notes that the view saw this press; returning FALSE lets the view handle it as usual.
    static_cast<ShellWindow*>(data)->presses.seen_by_view(*event);
    return FALSE;
  }

  // Sees every key event before GTK delivers it.
  static gint on_key_snoop(GtkWidget* grab_widget, GdkEventKey* event, gpointer data) {
    // FALSE lets GTK deliver the event normally, TRUE ends its delivery here.
    if (!is_press_for_hidden_window(*event)) return FALSE;
    auto* self = static_cast<GtkShellImpl*>(data);
    GtkWidget* toplevel = gtk_widget_get_toplevel(grab_widget);
    for (auto& [label, w] : self->windows_) {
      // The event names a widget, so the shell's window is found by comparing top-level widgets;
      // an event for some other window falls through to normal delivery.
      if (GTK_WIDGET(w->window) != toplevel) continue;
      if (!w->presses.held_by_page(*event)) return FALSE;
      gboolean handled = FALSE;
      // Gives the press straight to the view, then returns TRUE so that GTK does not deliver it a
      // second time. It returns at once, since a handler run by the signal may have changed the
      // map being walked.
      g_signal_emit_by_name(w->view, "key-press-event", event, &handled);
      return TRUE;
    }
    return FALSE;
  }

  // --- the page channel ---
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    owner_of(w)->handle_message(*w, value, reply);
    return TRUE;
  }

  void handle_message(ShellWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Every copy of answer shares this slot, so the reply can be given after this method has
    // returned.
    auto slot = std::make_shared<ReplySlot>(reply, main_thread_, delivery_, w.page);
    Reply answer = [slot](bool ok, Json v) { slot->answer(ok, std::move(v)); };

    if (!jsc_value_is_string(value)) return answer(false, Json("invalid message: not a text"));
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    // The text was copied above, as the C string must be freed with g_free.
    g_free(raw);

    auto message = parse_channel_message(text, invoke_key_);
    if (!message) return answer(false, Json(message.error()));

    // Tested before the handler is consulted, so a command with a shell operation's name never
    // reaches it.
    if (is_shell_operation_name(message->command)) {
      return run_shell_operation(config_.permissions, w, *message, answer, operation_hooks());
    }

    InvokeHandler handler;
    {
      std::lock_guard lock(handler_mu_);
      handler = handler_;
    }
    // Copied first, since the next line moves the name away and the error text still needs it.
    std::string command = message->command;
    PageCall call{std::move(message->command), std::move(message->args), w.label, answer};
    // A handler that returns true takes on answering the call; with false, or with no handler set,
    // the page is told that the command was not found.
    if (!handler || !handler(std::move(call))) answer(false, Json(fmt::format("Command {} not found", command)));
  }

  ShellOperationHooks operation_hooks() {
    ShellOperationHooks hooks;
    // The close is put off because the window's record is still in use while its message is
    // handled, and destroying the window at once would free it.
    hooks.close_later = [this](const std::string& label) {
      later_for(label, [](ShellWindow& target) { gtk_widget_destroy(GTK_WIDGET(target.window)); });
    };
    hooks.listener_changed = [this](ShellWindow& w, const std::string& event, bool added) {
      delivery_->count_listener(w.page, event, added);
    };
    // Run outside the page's message; what the handler sends reaches the new
    // listener (the page keeps the event's payloads that come before its answer).
    hooks.listening = [this](const std::string& label, const std::string& event) {
      std::function<void(const std::string&, const std::string&)> handler;
      {
        std::lock_guard lock(handler_mu_);
        handler = listening_;
      }
      if (handler) post_main([handler, label, event] { handler(label, event); });
    };
    return hooks;
  }

  ShellConfig config_;
  std::string invoke_key_;
  Runtime& runtime_;
  std::thread::id main_thread_;
  // Shared with timers and posted tasks, which may outlive the shell and must still be able to
  // read it.
  LoopFlag loop_;
  MainThreadCalls calls_;
  // Shared so that the focus handlers can hold it weakly and do nothing once it is gone.
  std::shared_ptr<PageDelivery> delivery_;
  WebContext web_;
  guint key_snooper_ = 0;

  // Guards the four handlers below. Readers copy a handler under the lock and call the copy after
  // releasing it.
  std::mutex handler_mu_;
  InvokeHandler handler_;
  std::function<void(const std::string&)> page_loaded_;
  std::function<void(const std::string&, const std::string&)> listening_;
  std::function<Json(const std::string&)> start_answers_;

  // Main thread only.
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  PageLoadQueue loads_;
};

}  // namespace

// Call on the thread that will run the loop, as the constructor records the current thread as the
// main one. Returns null when GTK cannot start, for example without a display.
std::unique_ptr<GtkShell> GtkShell::create(ShellConfig config, std::string invoke_key, Runtime& runtime) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkShellImpl>(std::move(config), std::move(invoke_key), runtime);
}

}  // namespace vm::platform::linux_shell
