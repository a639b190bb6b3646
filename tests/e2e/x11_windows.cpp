#include "e2e/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <stdexcept>
#include <vector>

namespace vm::e2e {

struct XDisplay::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  Atom net_wm_pid = 0, motif_hints = 0, net_wm_name = 0, utf8 = 0;
};

namespace {

// A window that vanished between listing and querying raises BadWindow; the
// handler keeps such a race from ending the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::optional<unsigned long> cardinal_property(Display* dpy, Window w, Atom name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(dpy, w, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    out = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return out;
}

std::string title_of(XDisplay::Impl& x, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x.dpy, w, x.net_wm_name, 0, 1024, False, x.utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(x.dpy, w, &name) && name) {
      out = name;
      XFree(name);
    }
  }
  return out;
}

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
    constexpr unsigned long kDecorationsFlag = 1ul << 1;
    undecorated = (v[0] & kDecorationsFlag) && v[2] == 0;
  }
  if (data) XFree(data);
  return undecorated;
}

}  // namespace

XDisplay::XDisplay() : impl_(new Impl) {
  impl_->dpy = XOpenDisplay(nullptr);
  if (!impl_->dpy) {
    delete impl_;
    throw std::runtime_error("cannot open the X display");
  }
  XSetErrorHandler(ignore_x_errors);
  impl_->root = DefaultRootWindow(impl_->dpy);
  impl_->net_wm_pid = XInternAtom(impl_->dpy, "_NET_WM_PID", False);
  impl_->motif_hints = XInternAtom(impl_->dpy, "_MOTIF_WM_HINTS", False);
  impl_->net_wm_name = XInternAtom(impl_->dpy, "_NET_WM_NAME", False);
  impl_->utf8 = XInternAtom(impl_->dpy, "UTF8_STRING", False);
  XSelectInput(impl_->dpy, impl_->root, SubstructureNotifyMask);
  XFlush(impl_->dpy);
}

XDisplay::~XDisplay() {
  XCloseDisplay(impl_->dpy);
  delete impl_;
}

int XDisplay::screen_width() const { return DisplayWidth(impl_->dpy, DefaultScreen(impl_->dpy)); }
int XDisplay::screen_height() const { return DisplayHeight(impl_->dpy, DefaultScreen(impl_->dpy)); }

std::optional<XWindowFacts> XDisplay::find_viewable(pid_t pid, const std::string& title) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(impl_->dpy, impl_->root, &root_return, &parent, &children, &count)) return std::nullopt;
  std::vector<Window> windows(children, children + count);
  if (children) XFree(children);

  for (Window w : windows) {
    auto owner = cardinal_property(impl_->dpy, w, impl_->net_wm_pid);
    if (!owner || *owner != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(impl_->dpy, w, &attrs) || attrs.map_state != IsViewable) continue;
    if (title_of(*impl_, w) != title) continue;
    XWindowFacts facts;
    facts.id = w;
    facts.title = title;
    Window child;
    XTranslateCoordinates(impl_->dpy, w, impl_->root, 0, 0, &facts.x, &facts.y, &child);
    facts.width = attrs.width;
    facts.height = attrs.height;
    facts.viewable = true;
    facts.undecorated = asks_no_frame(*impl_, w);
    return facts;
  }
  return std::nullopt;
}

std::optional<XWindowFacts> XDisplay::wait_viewable(pid_t pid, const std::string& title,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (XPending(impl_->dpy)) {
      XEvent event;
      XNextEvent(impl_->dpy, &event);
    }
    if (auto facts = find_viewable(pid, title)) return facts;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Sleep until the server reports a change below the root (map, configure, ...).
    pollfd fd{ConnectionNumber(impl_->dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

std::vector<unsigned char> XDisplay::grab_rgb(const XWindowFacts& window) {
  std::vector<unsigned char> rgb;
  if (window.width <= 0 || window.height <= 0) return rgb;
  XImage* image = XGetImage(impl_->dpy, impl_->root, window.x, window.y, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  if (!image) return rgb;
  rgb.reserve(static_cast<std::size_t>(window.width) * window.height * 3);
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
      rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
      rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
    }
  }
  XDestroyImage(image);
  return rgb;
}

}  // namespace vm::e2e
