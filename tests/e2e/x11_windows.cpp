/*
 * Finds client windows by owner pid and exact title through Xlib, and reads or changes what the X
 * server knows of them: place, focus, key grabs and pixels. The lookups walk the window tree from
 * the root afresh, and wait_viewable() repeats that walk, sleeping on the connection in between.
 * The connection and the atoms are set up once in the constructor and shared by the methods.
 * Windows may vanish between two calls, so X errors are swallowed by a process-wide handler and
 * the code goes by return values instead.
 */
#include "e2e/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace vm::e2e {

struct XDisplay::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  Atom net_wm_pid = 0, motif_hints = 0, net_wm_name = 0, utf8 = 0;
  Atom net_active_window = 0, net_supporting_wm_check = 0;
};

namespace {

// How far below the root a client is looked for: a manager's frame may hold
// it a few levels down.
constexpr int kDeepestClient = 4;

// Xlib's default handler ends the process, which a window closed between listing and asking would
// be enough to cause.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Set by the handler while a key grab is tried.
bool grab_refused = false;
// BadAccess is the server's answer when another client holds the same combination. A handler gets
// no user data, hence the flag outside it.
int note_refused_grab(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) grab_refused = true;
  return 0;
}

// Reads a single 32-bit item. A missing property or one of another type yields no items, and so
// nothing.
std::optional<unsigned long> long_property(Display* dpy, Window w, Atom name, Atom type_wanted) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(dpy, w, name, 0, 1, False, type_wanted, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    // Xlib delivers format 32 as an array of C longs, 8 bytes each on 64-bit Linux, so a 32-bit
    // pointer would be wrong here.
    out = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return out;
}

std::vector<Window> children_of(Display* dpy, Window w) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  // A window that is already gone counts as one without children.
  if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return {};
  std::vector<Window> list(children, children + count);
  if (children) XFree(children);
  return list;
}

std::string title_of(XDisplay::Impl& x, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length is in 32-bit units: at most 4096 bytes of title are read.
  if (XGetWindowProperty(x.dpy, w, x.net_wm_name, 0, 1024, False, x.utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  // Clients that set no UTF-8 title may still have the older WM_NAME.
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(x.dpy, w, &name) && name) {
      out = name;
      XFree(name);
    }
  }
  return out;
}

// Flags 2 with decorations 0 gives true; flags 0, or decorations 1, gives false, as does a window
// without the hint.
bool asks_no_frame(XDisplay::Impl& x, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool undecorated = false;
  // flags, functions, decorations, input mode, status
  if (XGetWindowProperty(x.dpy, w, x.motif_hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data && count >= 3 && format == 32) {
    auto* v = reinterpret_cast<unsigned long*>(data);
    // Only with this bit set does the decorations field mean anything.
    constexpr unsigned long kDecorationsFlag = 1ul << 1;
    undecorated = (v[0] & kDecorationsFlag) && v[2] == 0;
  }
  if (data) XFree(data);
  return undecorated;
}

// Events are only wake-ups here; the queue is emptied so it does not grow.
void drop_events(Display* dpy) {
  while (XPending(dpy)) {
    XEvent event;
    XNextEvent(dpy, &event);
  }
}

// Breadth first from the top-level windows, so a client the root holds is
// found as cheaply as before any frames are looked into. A window without an
// owner (a manager's frame) is looked into; a client is not.
std::optional<XWindowFacts> look_up(XDisplay::Impl& x, pid_t pid, const std::string& title, bool viewable_only) {
  // Emptied before the tree is read, not after: a change during the reading then stays queued,
  // where wait_viewable() looks for it.
  drop_events(x.dpy);
  std::vector<Window> level = children_of(x.dpy, x.root);
  for (int depth = 1; depth <= kDeepestClient && !level.empty(); ++depth) {
    std::vector<Window> below;
    for (Window w : level) {
      const auto owner = long_property(x.dpy, w, x.net_wm_pid, XA_CARDINAL);
      if (!owner) {
        // Depth 1 is the root's own children; at depth 4 windows are still checked, but no longer
        // opened.
        if (depth < kDeepestClient) {
          auto children = children_of(x.dpy, w);
          below.insert(below.end(), children.begin(), children.end());
        }
        continue;
      }
      if (*owner != static_cast<unsigned long>(pid)) continue;
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(x.dpy, w, &attrs)) continue;
      // Viewable needs every ancestor mapped too, so a mapped client in a hidden frame does not
      // count.
      const bool viewable = attrs.map_state == IsViewable;
      if (viewable_only && !viewable) continue;
      if (title_of(x, w) != title) continue;
      XWindowFacts facts;
      facts.id = w;
      facts.title = title;
      Window child;
      // The attributes' position is relative to the parent, perhaps a frame. Translating the
      // window's own origin gives screen coordinates: a borderless client at 4,24 in a frame at
      // 100,50 lands at 104,74.
      XTranslateCoordinates(x.dpy, w, x.root, 0, 0, &facts.x, &facts.y, &child);
      facts.width = attrs.width;
      facts.height = attrs.height;
      facts.viewable = viewable;
      facts.undecorated = asks_no_frame(x, w);
      return facts;
    }
    level = std::move(below);
  }
  return std::nullopt;
}

// A manager announces itself through a window that names itself in the same
// property.
bool manager_runs(XDisplay::Impl& x) {
  // The root's property can outlive its manager. If it names a window that is gone, the second
  // read yields nothing and the comparison fails.
  const auto check = long_property(x.dpy, x.root, x.net_supporting_wm_check, XA_WINDOW);
  return check && long_property(x.dpy, *check, x.net_supporting_wm_check, XA_WINDOW) == check;
}

}  // namespace

std::string describe(const std::optional<XWindowFacts>& window) {
  if (!window) return "nothing";
  std::ostringstream out;
  out << window->id << " at " << window->x << "," << window->y << " " << window->width << "x" << window->height
      << " viewable " << (window->viewable ? "true" : "false");
  return out.str();
}

XDisplay::XDisplay() : impl_(new Impl) {
  impl_->dpy = XOpenDisplay(nullptr);
  if (!impl_->dpy) {
    // The destructor does not run when a constructor throws, so this is freed here.
    delete impl_;
    throw std::runtime_error("cannot open the X display");
  }
  XSetErrorHandler(ignore_x_errors);
  impl_->root = DefaultRootWindow(impl_->dpy);
  // False creates a missing atom, so a client that uses the name later gets the same one.
  impl_->net_wm_pid = XInternAtom(impl_->dpy, "_NET_WM_PID", False);
  impl_->motif_hints = XInternAtom(impl_->dpy, "_MOTIF_WM_HINTS", False);
  impl_->net_wm_name = XInternAtom(impl_->dpy, "_NET_WM_NAME", False);
  impl_->utf8 = XInternAtom(impl_->dpy, "UTF8_STRING", False);
  impl_->net_active_window = XInternAtom(impl_->dpy, "_NET_ACTIVE_WINDOW", False);
  impl_->net_supporting_wm_check = XInternAtom(impl_->dpy, "_NET_SUPPORTING_WM_CHECK", False);
  // Asks for events when the root's children are created, mapped, moved or destroyed; these wake
  // wait_viewable().
  XSelectInput(impl_->dpy, impl_->root, SubstructureNotifyMask);
  XFlush(impl_->dpy);
}

XDisplay::~XDisplay() {
  XCloseDisplay(impl_->dpy);
  delete impl_;
}

int XDisplay::screen_width() const { return DisplayWidth(impl_->dpy, DefaultScreen(impl_->dpy)); }
int XDisplay::screen_height() const { return DisplayHeight(impl_->dpy, DefaultScreen(impl_->dpy)); }

std::optional<XWindowFacts> XDisplay::find(pid_t pid, const std::string& title) {
  return look_up(*impl_, pid, title, false);
}

std::optional<XWindowFacts> XDisplay::find_viewable(pid_t pid, const std::string& title) {
  return look_up(*impl_, pid, title, true);
}

std::optional<XWindowFacts> XDisplay::wait_viewable(pid_t pid, const std::string& title,
                                                    std::chrono::milliseconds timeout) {
  // The window is looked for before the time is checked, so even a zero timeout gets one look, and
  // a sleep that runs out is followed by a last one.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto facts = find_viewable(pid, title)) return facts;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // A change reported while the tree was read is already queued: the
    // socket would not wake the poll for it.
    if (XPending(impl_->dpy)) continue;
    // Sleep until the server reports a change below the root (map, configure, ...).
    pollfd fd{ConnectionNumber(impl_->dpy), POLLIN, 0};
    // The result does not matter: an event, a time-out or a signal all lead to another look.
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

unsigned long XDisplay::focused() {
  // A manager that publishes the active window is believed first; the raw input focus may be on an
  // inner window.
  if (auto active = long_property(impl_->dpy, impl_->root, impl_->net_active_window, AnyPropertyType)) return *active;
  Window focus = None;
  int revert = 0;
  // The answer may be None (0) or PointerRoot (1), which are not windows; the loop passes over
  // them and they are returned as they are.
  XGetInputFocus(impl_->dpy, &focus, &revert);
  // A toolkit may focus a child of its top-level window.
  for (int depth = 0; focus > PointerRoot && depth < 16; ++depth) {
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(impl_->dpy, focus, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    // A parent equal to the root means the top level is reached.
    if (parent == root) break;
    focus = parent;
  }
  return focus;
}

void XDisplay::request_focus(unsigned long window) {
  // With a manager running, focus is asked for by a message to the root, which the manager
  // receives; without one nobody would act on it, so focus is set directly.
  if (manager_runs(*impl_)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = impl_->net_active_window;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // the request comes from a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(impl_->dpy, impl_->root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
  } else {
    // The server refuses a window that is not viewable yet; that error is swallowed, and focus()
    // tries again.
    XSetInputFocus(impl_->dpy, window, RevertToParent, CurrentTime);
  }
  XFlush(impl_->dpy);
}

// A manager acts on the request in its own time, so the check right after it may still fail and a
// later round sees the result.
bool XDisplay::focus(unsigned long window, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        if (focused() == window) return true;
        request_focus(window);
        return focused() == window;
      },
      timeout);
}

int XDisplay::input_shape_rectangles(unsigned long window) {
  // Starting at -1 keeps a query that fills nothing in apart from 0, an empty input shape that
  // lets the pointer through.
  int count = -1, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(impl_->dpy, window, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  return count;
}

// Finds out by trying the grab itself: a refusal means another client has it, and a grab that
// succeeds is given back at once.
bool XDisplay::key_grabbed_elsewhere(unsigned long keysym, unsigned int modifiers) {
  grab_refused = false;
  auto previous = XSetErrorHandler(note_refused_grab);
  const KeyCode code = XKeysymToKeycode(impl_->dpy, keysym);
  XGrabKey(impl_->dpy, code, modifiers, impl_->root, False, GrabModeAsync, GrabModeAsync);
  // A grab has no reply, so its error arrives later; the sync waits until the handler has seen it.
  // Without it the flag would be read too early.
  XSync(impl_->dpy, False);
  const bool held = grab_refused;
  if (!held) XUngrabKey(impl_->dpy, code, modifiers, impl_->root);
  // Settles the release, and any error from it, before the former handler returns.
  XSync(impl_->dpy, False);
  XSetErrorHandler(previous);
  return held;
}

bool XDisplay::wait_key_grabbed_elsewhere(unsigned long keysym, unsigned int modifiers,
                                          std::chrono::milliseconds timeout) {
  return eventually([&] { return key_grabbed_elsewhere(keysym, modifiers); }, timeout);
}

bool XDisplay::wait_default_hotkey_held(std::chrono::milliseconds timeout) {
  return wait_key_grabbed_elsewhere(XK_Tab, ShiftMask, timeout);
}

// Reads the root at the window's place, so the result is what the screen shows there, including
// other windows on top. Rows run from the top, three bytes a pixel: 640x480 gives 921600 bytes.
std::vector<unsigned char> XDisplay::grab_rgb(const XWindowFacts& window) {
  std::vector<unsigned char> rgb;
  if (window.width <= 0 || window.height <= 0) return rgb;
  XImage* image = XGetImage(impl_->dpy, impl_->root, window.x, window.y, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  // A rectangle reaching past the screen is refused by the server and gives an empty result.
  if (!image) return rgb;
  rgb.reserve(static_cast<std::size_t>(window.width) * window.height * 3);
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // The shifts fit the usual masks ff0000, ff00 and ff: pixel 336699 (hex) becomes the bytes
      // 33, 66, 99.
      rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
      rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
      rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
    }
  }
  XDestroyImage(image);
  return rgb;
}

}  // namespace vm::e2e
