#pragma once
// The desktop webview shell: windows by label, each hosting a webview of the
// embedded page; events to every window; script evaluation in one window.
//
// Every method may be called from any thread: the implementation hands the
// work to the GTK main thread and waits for it. Positions and sizes given
// here are physical pixels unless a name says "logical".
//
// Page channel (the injected channel script, before any page script):
//   window.__VORN__.label                      the window's label
//   window.__VORN__.invoke(cmd, args) -> Promise   resolves with the answer,
//        rejects with a plain string (the error text)
//   window.__VORN__.listen(event, cb) -> Promise<unlisten()>   cb(payload)
//   Shell operations are invoked by name through invoke():
//        "plugin:window|minimize", "plugin:window|maximize",
//        "plugin:window|unmaximize", "plugin:window|toggle_maximize",
//        "plugin:window|close", "plugin:window|start_dragging",
//        "plugin:window|is_visible", "plugin:window|is_maximized",
//        "plugin:event|listen", "plugin:event|unlisten",
//        "plugin:dialog|open" ({directory: bool, title?: text} -> path or null)
//     They are checked against the permission table; the product's own
//     commands are not.
//   An element with the attribute data-vorn-drag-region drags its window on
//   mouse down and toggles maximize on double click.
// Every message carries the per-run invoke key; a message with another key is
// refused.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <cstdint>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vm::platform {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";  // page path inside the embedded assets
  int width = 800, height = 600;   // logical pixels
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;         // logical; absent -> placed by the system or centred
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool focusable = true;
  bool focused = true;
  bool skip_taskbar = false;
  bool click_through = false;
  bool shadow = true;
  bool override_redirect = false;  // popup window (passes clicks through under a window manager)
  // Opaque colour (0xRRGGBB) the window and its view show before the page has
  // painted; absent -> the toolkit's default. Ignored for a transparent window.
  std::optional<std::uint32_t> background_rgb;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct MonitorInfo {
  int width = 0, height = 0;  // physical pixels
  double scale = 1.0;
};

class Shell : public EventSink {
 public:
  ~Shell() override = default;

  virtual Status create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) = 0;

  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status close(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status minimize(std::string_view label) = 0;
  virtual Status maximize(std::string_view label) = 0;
  virtual Status unmaximize(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<bool> is_focused(std::string_view label) = 0;

  virtual Status set_position(std::string_view label, int x, int y) = 0;
  virtual Status set_size(std::string_view label, int width, int height) = 0;
  virtual Result<Rect> outer_rect(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on) = 0;
  virtual Status set_focusable(std::string_view label, bool on) = 0;
  virtual Status set_click_through(std::string_view label, bool on) = 0;

  // Gives the window the keyboard focus for the input event at `input_time`
  // (the windowing system's own clock): a request that carries the time of an
  // older input may be refused once another window took the focus since.
  virtual Status focus_for_input(std::string_view label, std::uint32_t input_time) {
    (void)input_time;
    return focus(label);
  }
  // Raises the window above `foreign_window`, a window of another program,
  // and tells the window manager it belongs over that one, so it stays above
  // it while both are shown, also when that one is fullscreen.
  virtual Status raise_above(std::string_view label, std::uint64_t foreign_window) {
    (void)label;
    (void)foreign_window;
    return {};
  }

  // True when what the window leaves see-through shows what lies behind it
  // (a compositing manager draws it with its alpha): a page that draws
  // nothing leaves it unseen while shown. False for an opaque window.
  virtual Result<bool> shows_through(std::string_view label) {
    (void)label;
    return false;
  }

  virtual Status eval_script(std::string_view label, const std::string& script) = 0;
  // EventSink: sends the event to every window whose page listens to it;
  // failures are ignored.
  void emit(std::string_view event, const Json& payload) override = 0;

  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  // Called on the main thread with the window's label each time its page has
  // finished loading. A script evaluated before that is lost.
  virtual void set_page_loaded_handler(std::function<void(const std::string& label)> handler) { (void)handler; }
  // Called on the main thread with the window's label and the event's name
  // each time its page asks to listen to an event; an event sent from then
  // on reaches that listener. (A page hears an event only once it listens:
  // one sent while its code is still loading is lost.)
  virtual void set_listening_handler(
      std::function<void(const std::string& label, const std::string& event)> handler) {
    (void)handler;
  }
  virtual void quit() = 0;
};

}  // namespace vm::platform
