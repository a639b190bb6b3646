// Start-up of the launcher window against a bare WebKitGTK window loading a
// small page (bench/bare_webview.cpp), both started fresh, one after the
// other, N times each. For every run, counted from the exec:
//   viewable - the X server reports the window viewable;
//   content  - the first grabbed frame that shows the page's content (text
//              and edges drawn, not only a background);
//   usable   - the frame that stays: the page's last change before it rests
//              (for the launcher with an empty home, the first-launch choice
//              after the boot splash and the fades).
// Each program runs under both of WebKit's renderers: the one without
// compositing (WEBKIT_DISABLE_DMABUF_RENDERER=1, as the tests use) and the
// default one ("-dmabuf"); a launcher is compared with the bare window of its
// renderer. The programs take turns within each round (every other round in
// reverse), so that each launcher run and the bare run of its round see the
// same load. Prints every run, the medians, and the launcher's figures as
// multiples of the bare window's (the ratio of the medians, and the median of
// the paired runs' ratios); "usable / bare content" is the first usable
// screen against the bare window's first content.
// Usage: startup_bench [runs] [launcher binary...] (several binaries are run
// in turn, for comparing builds under one load). VM_STARTUP_FRAMES=1 prints
// every change of the picture; VM_STARTUP_SHOTS=folder saves the first run's
// first content and last frame as PNG.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/fresh_home_process.hpp"
#include "e2e/x11_windows.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kMapTimeout = std::chrono::seconds(60);
constexpr auto kQuietToRest = std::chrono::milliseconds(1500);
constexpr auto kLongestWatch = std::chrono::seconds(15);
// A pixel counts as an edge when it differs this much from its right-hand
// neighbour; backgrounds, gradients and the faint grid stay below it.
constexpr int kEdgeStep = 90;
constexpr long kContentEdges = 300;

double ms_since(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - start).count();
}

struct Program {
  std::string name;
  std::string path;
  std::string title;  // of its top-level window
  std::string renderer;  // WEBKIT_DISABLE_DMABUF_RENDERER=...
  std::size_t bare = 0;  // the bare window's program of the same renderer
};

struct Frame {
  Clock::time_point at;
  std::uint64_t hash = 0;
  long edges = 0;
};

std::optional<Frame> grab(Display* dpy, const vm::e2e::XWindowFacts& window) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), window.x, window.y, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Frame frame{Clock::now(), 1469598103934665603ull, 0};
  // Read straight from the image's rows where it is the usual 32-bit layout
  // (XGetPixel per pixel would make each grab slow and the timings coarse).
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  auto pixel_at = [&](int x, int y) -> unsigned long {
    if (!direct) return XGetPixel(image, x, y);
    std::uint32_t p;
    std::memcpy(&p, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line + x * 4, 4);
    return p & 0xffffffu;
  };
  for (int y = 0; y < image->height; ++y) {
    unsigned long previous = pixel_at(0, y);
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = pixel_at(x, y);
      frame.hash = (frame.hash ^ pixel) * 1099511628211ull;
      auto channel = [](unsigned long p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
      const int step = std::abs(channel(pixel, 16) - channel(previous, 16)) +
                       std::abs(channel(pixel, 8) - channel(previous, 8)) + std::abs(channel(pixel, 0) - channel(previous, 0));
      if (step > kEdgeStep) ++frame.edges;
      previous = pixel;
    }
  }
  XDestroyImage(image);
  return frame;
}

// The window's picture as a PNG, for a look at what a run showed.
void save_png(Display* dpy, const vm::e2e::XWindowFacts& window, const std::string& path) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), window.x, window.y, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  if (!image) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image->width, image->height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      guchar* out = pixels + y * stride + x * 3;
      out[0] = static_cast<guchar>((pixel >> 16) & 0xff);
      out[1] = static_cast<guchar>((pixel >> 8) & 0xff);
      out[2] = static_cast<guchar>(pixel & 0xff);
    }
  }
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  XDestroyImage(image);
}

struct Run {
  double viewable = 0, content = 0, usable = 0;
};

// With shots set (VM_STARTUP_SHOTS=folder), the first content and the frame
// that stays are saved there, named after the program.
std::optional<Run> measure(const Program& program, vm::e2e::XDisplay& windows, Display* dpy, const char* shots) {
  vm::e2e::FreshHomeProcess started(program.path, {program.renderer});
  if (started.pid() <= 0) return std::nullopt;
  auto window = windows.wait_viewable(started.pid(), program.title, kMapTimeout);
  if (!window) return std::nullopt;
  Run run;
  run.viewable = ms_since(started.started(), Clock::now());
  std::vector<Frame> frames;
  const auto give_up = Clock::now() + kLongestWatch;
  Clock::time_point last_change = Clock::now();
  while (Clock::now() < give_up) {
    auto frame = grab(dpy, *window);
    if (!frame) break;
    if (frames.empty() || frames.back().hash != frame->hash) last_change = frame->at;
    const bool had_content = std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.edges >= kContentEdges; });
    frames.push_back(*frame);
    const bool has_content = had_content || frame->edges >= kContentEdges;
    if (shots && has_content && !had_content) save_png(dpy, *window, fmt::format("{}/{}-content.png", shots, program.name));
    if (has_content && frame->at - last_change >= kQuietToRest) break;
  }
  // VM_STARTUP_FRAMES=1 prints each change of the window's picture, to see
  // where the time goes.
  if (const char* show = std::getenv("VM_STARTUP_FRAMES"); show && *show == '1') {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (i == 0 || frames[i].hash != frames[i - 1].hash) {
        fmt::print("    {} frame at {:7.1f} ms: {} edges\n", program.name, ms_since(started.started(), frames[i].at),
                   frames[i].edges);
      }
    }
  }
  if (shots) save_png(dpy, *window, fmt::format("{}/{}-usable.png", shots, program.name));
  auto content = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.edges >= kContentEdges; });
  if (content == frames.end()) return std::nullopt;
  run.content = ms_since(started.started(), content->at);
  run.usable = ms_since(started.started(), std::max(last_change, content->at));
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::vector<std::string> launchers;
  if (argc <= 2) launchers.push_back(VM_LAUNCHER_BINARY);
  for (int i = 2; i < argc; ++i) launchers.push_back(argv[i]);
  std::vector<Program> programs;
  for (const auto& [suffix, renderer] : {std::pair<std::string, std::string>{"", "WEBKIT_DISABLE_DMABUF_RENDERER=1"},
                                         {"-dmabuf", "WEBKIT_DISABLE_DMABUF_RENDERER=0"}}) {
    const std::size_t bare = programs.size();
    programs.push_back({"bare" + suffix, VM_BARE_WEBVIEW_BINARY, "Bare WebKit", renderer, bare});
    for (std::size_t i = 0; i < launchers.size(); ++i) {
      const std::string name = launchers.size() == 1 ? "launcher" : fmt::format("launcher{}", i + 1);
      programs.push_back({name + suffix, launchers[i], "Vornmarch", renderer, bare});
    }
  }
  vm::e2e::XDisplay windows;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "startup_bench: no X display\n");
    return 2;
  }
  std::vector<std::vector<Run>> results(programs.size());
  for (int i = 0; i < runs; ++i) {
    // Every other round in the reverse order, so that a load that rises or
    // falls during the benchmark weighs on all programs alike.
    for (std::size_t turn = 0; turn < programs.size(); ++turn) {
      const std::size_t p = i % 2 == 0 ? turn : programs.size() - 1 - turn;
      const char* shots = i == 0 ? std::getenv("VM_STARTUP_SHOTS") : nullptr;
      auto run = measure(programs[p], windows, dpy, shots && *shots ? shots : nullptr);
      if (!run) {
        std::fprintf(stderr, "startup_bench: %s run %d showed no content\n", programs[p].name.c_str(), i + 1);
        XCloseDisplay(dpy);
        return 1;
      }
      fmt::print("{:>16} run {:>2}: viewable {:7.1f} ms  content {:7.1f} ms  usable {:7.1f} ms\n", programs[p].name,
                 i + 1, run->viewable, run->content, run->usable);
      std::fflush(stdout);
      results[p].push_back(*run);
    }
  }
  XCloseDisplay(dpy);
  auto medians = [&](std::size_t p) {
    std::vector<double> v, c, u;
    for (const Run& r : results[p]) {
      v.push_back(r.viewable);
      c.push_back(r.content);
      u.push_back(r.usable);
    }
    return Run{median(v), median(c), median(u)};
  };
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const Run m = medians(p);
    fmt::print("{:>16} median: viewable {:7.1f} ms  content {:7.1f} ms  usable {:7.1f} ms\n", programs[p].name,
               m.viewable, m.content, m.usable);
  }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    if (programs[p].bare == p) continue;
    const Run m = medians(p), bare = medians(programs[p].bare);
    fmt::print("{:>16} / bare: viewable {:.2f}x  content {:.2f}x  usable {:.2f}x  usable / bare content {:.2f}x  "
               "(ratio of the medians)\n",
               programs[p].name, m.viewable / bare.viewable, m.content / bare.content, m.usable / bare.usable,
               m.usable / bare.content);
  }
  // Each run's ratio to the bare window's run of the same round, which saw the
  // same load: steadier than the ratio of the medians on a busy machine.
  for (std::size_t p = 0; p < programs.size(); ++p) {
    if (programs[p].bare == p) continue;
    const auto& bare = results[programs[p].bare];
    std::vector<double> v, c, u, ub;
    for (std::size_t i = 0; i < results[p].size(); ++i) {
      v.push_back(results[p][i].viewable / bare[i].viewable);
      c.push_back(results[p][i].content / bare[i].content);
      u.push_back(results[p][i].usable / bare[i].usable);
      ub.push_back(results[p][i].usable / bare[i].content);
    }
    fmt::print("{:>16} / bare: viewable {:.2f}x  content {:.2f}x  usable {:.2f}x  usable / bare content {:.2f}x  "
               "(median of the paired runs' ratios)\n",
               programs[p].name, median(v), median(c), median(u), median(ub));
  }
  return 0;
}
