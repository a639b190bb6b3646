// The launcher window's first frames, as the X server holds them: the real
// launcher started on its own (no driver, which would start it late), its
// window grabbed every 100 ms from the moment it is mapped, under WebKit's
// default renderer and the one without compositing. No frame may show the
// webview's default white (or the theme's light grey) before the dark page
// has painted.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/fresh_home_process.hpp"
#include "e2e/x11_windows.hpp"
#include "support/private_display.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kGrabEvery = std::chrono::milliseconds(100);
constexpr auto kWatchAfterMap = std::chrono::seconds(4);
// A loaded machine grabs more slowly: the watch goes on until it has this many.
constexpr std::size_t kLeastFrames = 10;
constexpr auto kMapTimeout = std::chrono::seconds(60);

struct Frame {
  int width = 0, height = 0;
  std::vector<guchar> rgb;  // 3 bytes a pixel, rows packed
  double light_share = 0;   // share of pixels lighter than any colour of the page's theme
  long long shown_ms = 0;   // when it was grabbed, after the window showed
};

// A pixel no part of the dark page paints at rest, but the webview's white
// and the light theme's window grey do.
bool is_light(guchar r, guchar g, guchar b) { return r >= 0xc8 && g >= 0xc8 && b >= 0xc8; }

std::optional<Frame> grab(XDisplay& display, const XWindowFacts& window) {
  Frame frame{window.width, window.height, display.grab_rgb(window), 0};
  if (frame.rgb.empty()) return std::nullopt;
  long light = 0;
  for (std::size_t i = 0; i + 2 < frame.rgb.size(); i += 3) {
    if (is_light(frame.rgb[i], frame.rgb[i + 1], frame.rgb[i + 2])) ++light;
  }
  frame.light_share = static_cast<double>(light) / (static_cast<double>(window.width) * window.height);
  return frame;
}

void save_png(const Frame& frame, const fs::path& file) {
  fs::create_directories(file.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(frame.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, frame.width,
                                               frame.height, frame.width * 3, nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

class FirstFrameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FirstFrameTest, TheWindowNeverShowsAWhiteFrame) {
  // A display of its own: the frames are read from the screen, and a window
  // of another test on a shared display could lie over the launcher's.
  vm::test::PrivateDisplay display;
  FreshHomeProcess launcher(VM_LAUNCHER_BINARY, {GetParam(), "NO_AT_BRIDGE=1"});
  ASSERT_GT(launcher.pid(), 0) << "cannot start " << VM_LAUNCHER_BINARY;
  XDisplay windows;

  std::vector<Frame> frames;
  std::optional<Clock::time_point> mapped;
  const auto give_up = Clock::now() + kMapTimeout;
  auto watching = [&] {
    if (Clock::now() >= give_up) return false;
    return !mapped || Clock::now() < *mapped + kWatchAfterMap || frames.size() < kLeastFrames;
  };
  while (watching()) {
    const auto next = Clock::now() + kGrabEvery;
    if (auto window = windows.find_viewable(launcher.pid(), kMainTitle)) {
      if (!mapped) mapped = Clock::now();
      if (auto frame = grab(windows, *window)) {
        frame->shown_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *mapped).count();
        frames.push_back(std::move(*frame));
      }
    }
    std::this_thread::sleep_until(next);
  }
  ASSERT_TRUE(mapped) << "the launcher window never showed\n" << launcher.log();
  ASSERT_GE(frames.size(), kLeastFrames);

  const fs::path artifacts = fs::path(VM_TEST_ARTIFACTS_DIR);
  const std::string renderer = std::string(GetParam()).back() == '0' ? "default" : "no-compositing";
  save_png(frames.front(), artifacts / fmt::format("e2e-first-frame-{}-0.png", renderer));
  save_png(frames.back(), artifacts / fmt::format("e2e-first-frame-{}-last.png", renderer));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].light_share > 0.02) {
      save_png(frames[i], artifacts / fmt::format("e2e-first-frame-{}-light-{}.png", renderer, i));
      ADD_FAILURE() << fmt::format("frame {} ({} ms after the window showed) is {:.0f} % light", i,
                                   frames[i].shown_ms, frames[i].light_share * 100);
    }
  }
}

// "=0" keeps WebKit's default renderer, whatever the session sets.
INSTANTIATE_TEST_SUITE_P(Renderers, FirstFrameTest,
                         ::testing::Values("WEBKIT_DISABLE_DMABUF_RENDERER=0", "WEBKIT_DISABLE_DMABUF_RENDERER=1"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param).back() == '0' ? "Default" : "NoCompositing";
                         });

}  // namespace
}  // namespace vm::e2e
