// Foreground window on X11: _NET_ACTIVE_WINDOW when a window manager keeps it,
// else the input focus; either walked to the client window (the one carrying
// WM_STATE or _NET_WM_PID, not a frame or a child of the client). The owner
// comes from _NET_WM_PID, else from the X-Resource extension's client ids.
// Every request on a foreign window runs inside an error trap.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
// Xlib names a type with a macro that clashes with ours.
#undef Status


#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_error_trap.hpp"

namespace vm::platform::x11 {
namespace {

// Guards against a cyclic or absurdly deep tree reported by a broken server.
constexpr int kMaxTreeDepth = 64;

class X11Foreground final : public ForegroundWindows {
 public:
  explicit X11Foreground(Display* display)
      : d_(display),
        root_(DefaultRootWindow(display)),
        net_active_window_(XInternAtom(display, "_NET_ACTIVE_WINDOW", False)),
        net_wm_pid_(XInternAtom(display, "_NET_WM_PID", False)),
        wm_state_(XInternAtom(display, "WM_STATE", False)),
        net_supporting_wm_check_(XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False)) {
    int event_base = 0, error_base = 0;
    has_xres_ = XResQueryExtension(d_, &event_base, &error_base) != 0;
  }
  ~X11Foreground() override { XCloseDisplay(d_); }

  std::optional<ForegroundWindow> foreground() override {
    XErrorTrap trap(d_);
    Window w = active_window(trap);
    if (w == None) w = focus_window();
    if (w == None || w == root_ || trap.failed()) return std::nullopt;
    Window client = client_window(w, trap);
    if (client == None || trap.failed()) return std::nullopt;
    ForegroundWindow result{client, window_pid(client, trap)};
    if (trap.failed()) return std::nullopt;  // it vanished while we looked
    return result;
  }

  std::optional<ScreenRect> client_rect(ForeignWindowId window) override {
    XErrorTrap trap(d_);
    const Window w = static_cast<Window>(window);
    // The size alone: XGetWindowAttributes would cost a second round trip.
    Window root = None;
    int rel_x = 0, rel_y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d_, w, &root, &rel_x, &rel_y, &width, &height, &border, &depth) || trap.failed()) {
      return std::nullopt;
    }
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child) || trap.failed()) return std::nullopt;
    return ScreenRect{x, y, static_cast<int>(width), static_cast<int>(height)};
  }

  bool activate(ForeignWindowId window) override {
    XErrorTrap trap(d_);
    const Window w = static_cast<Window>(window);
    if (window_manager_running(trap)) {
      // Asked of the manager, as a pager would; it also raises the window.
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = w;
      event.xclient.message_type = net_active_window_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // source: pager
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    }
    // Sent now: left in the buffer, it would go out with this connection's
    // next request, after a window opened meanwhile took the focus.
    XFlush(d_);
    return !trap.failed();
  }

 private:
  struct XFreeData {
    void operator()(unsigned char* data) const { XFree(data); }
  };
  struct PropertyReply {
    bool ok = false;  // the call succeeded and raised no X error
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    std::unique_ptr<unsigned char, XFreeData> data;
  };

  // Up to `length` 32-bit units of `property` of `w`, of `type`.
  PropertyReply get_property(Window w, Atom property, long length, Atom type, XErrorTrap& trap) {
    PropertyReply reply;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d_, w, property, 0, length, False, type, &reply.actual, &reply.format,
                                          &reply.count, &after, &data);
    reply.data.reset(data);
    reply.ok = status == Success && !trap.failed();
    return reply;
  }

  std::optional<unsigned long> cardinal_property(Window w, Atom property, Atom type, XErrorTrap& trap) {
    PropertyReply reply = get_property(w, property, 1, type, trap);
    if (reply.ok && reply.data && reply.actual == type && reply.format == 32 && reply.count == 1) {
      return *reinterpret_cast<unsigned long*>(reply.data.get());
    }
    return std::nullopt;
  }

  bool has_property(Window w, Atom property, XErrorTrap& trap) {
    PropertyReply reply = get_property(w, property, 0, AnyPropertyType, trap);
    return reply.ok && reply.actual != None;
  }

  bool window_manager_running(XErrorTrap& trap) {
    auto check = cardinal_property(root_, net_supporting_wm_check_, XA_WINDOW, trap);
    if (!check || *check == None) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d_, static_cast<Window>(*check), &attributes) && !trap.failed();
  }

  Window active_window(XErrorTrap& trap) {
    auto active = cardinal_property(root_, net_active_window_, XA_WINDOW, trap);
    return active ? static_cast<Window>(*active) : None;
  }

  Window focus_window() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    return focus == PointerRoot ? None : focus;
  }

  bool is_client(Window w, XErrorTrap& trap) {
    return has_property(w, wm_state_, trap) || has_property(w, net_wm_pid_, trap);
  }

  // A frame's client: the first window below it carrying WM_STATE.
  Window client_below(Window w, int depth, XErrorTrap& trap) {
    if (depth > 3) return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d_, w, &root, &parent, &children, &count) || trap.failed()) return None;
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    for (Window c : list) {
      if (is_client(c, trap)) return c;
    }
    for (Window c : list) {
      if (Window found = client_below(c, depth + 1, trap)) return found;
    }
    return None;
  }

  Window client_window(Window w, XErrorTrap& trap) {
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
      if (is_client(w, trap)) return w;
      if (trap.failed()) return None;
      Window root = None, parent = None, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(d_, w, &root, &parent, &children, &count) || trap.failed()) return None;
      if (children) XFree(children);
      if (parent == root || parent == None) {
        // A top-level without client properties: a frame holding the client.
        Window below = client_below(w, 0, trap);
        return below != None ? below : w;
      }
      w = parent;
    }
    return None;
  }

  std::optional<std::uint32_t> window_pid(Window w, XErrorTrap& trap) {
    if (auto pid = cardinal_property(w, net_wm_pid_, XA_CARDINAL, trap); pid && *pid > 0 && *pid <= 0xffffffffUL) {
      return static_cast<std::uint32_t>(*pid);
    }
    if (!has_xres_) return std::nullopt;
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::optional<std::uint32_t> result;
    if (XResQueryClientIds(d_, 1, &spec, &count, &ids) == Success && !trap.failed()) {
      for (long i = 0; i < count; ++i) {
        pid_t pid = XResGetClientPid(&ids[i]);
        if (pid > 0) {
          result = static_cast<std::uint32_t>(pid);
          break;
        }
      }
    }
    if (ids) XResClientIdsDestroy(count, ids);
    return result;
  }

  Display* d_;
  Window root_;
  Atom net_active_window_, net_wm_pid_, wm_state_, net_supporting_wm_check_;
  bool has_xres_ = false;
};

}  // namespace

std::unique_ptr<ForegroundWindows> open_foreground_windows(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return nullptr;
  return std::make_unique<X11Foreground>(display);
}

}  // namespace vm::platform::x11
