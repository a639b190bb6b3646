// The launcher window's first frames, as the X server holds them: the real
// launcher started on its own (no driver, which would start it late), its
// window grabbed every 100 ms from the moment it is mapped. No frame may show
// the webview's default white (or the theme's light grey) before the dark
// page has painted.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/x11_windows.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kGrabEvery = std::chrono::milliseconds(100);
constexpr auto kWatchAfterMap = std::chrono::seconds(4);
constexpr auto kMapTimeout = std::chrono::seconds(60);

// The launcher with a fresh home of its own, ended by the destructor.
class DirectLauncher {
 public:
  DirectLauncher() : home_(dir_ / "home") {
    for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(home_ / sub);
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string h = home_.string();
    std::vector<std::string> env = {
        "HOME=" + h,
        "XDG_DATA_HOME=" + h + "/.local/share",
        "XDG_CONFIG_HOME=" + h + "/.config",
        "XDG_CACHE_HOME=" + h + "/.cache",
        "XDG_RUNTIME_DIR=" + h + "/run",
        "WEBKIT_DISABLE_DMABUF_RENDERER=1",
        "NO_AT_BRIDGE=1",
    };
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      auto name = kv.substr(0, kv.find('='));
      if (name == "HOME" || name.substr(0, 4) == "XDG_" || name == "WEBKIT_DISABLE_DMABUF_RENDERER" ||
          name == "NO_AT_BRIDGE") {
        continue;
      }
      env.emplace_back(kv);
    }
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = VM_LAUNCHER_BINARY;
    std::vector<char*> argv = {program.data(), nullptr};
    const std::string log_path = (dir_ / "launcher.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~DirectLauncher() {
    if (pid_ > 0) {
      // Our own child: its id stays ours until it is reaped here.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DirectLauncher(const DirectLauncher&) = delete;
  DirectLauncher& operator=(const DirectLauncher&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const { return dir_.read("launcher.log"); }

 private:
  test::TempDir dir_;
  fs::path home_;
  pid_t pid_ = -1;
};

struct Frame {
  int width = 0, height = 0;
  std::vector<guchar> rgb;  // 3 bytes a pixel, rows packed
  double light_share = 0;   // share of pixels lighter than any colour of the page's theme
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

TEST(FirstFrameTest, TheWindowNeverShowsAWhiteFrame) {
  // A display of its own: the frames are read from the screen, and a window
  // of another test on a shared display could lie over the launcher's.
  vm::test::PrivateDisplay display;
  DirectLauncher launcher;
  ASSERT_GT(launcher.pid(), 0) << "cannot start " << VM_LAUNCHER_BINARY;
  XDisplay windows;

  std::vector<Frame> frames;
  std::optional<Clock::time_point> mapped;
  const auto give_up = Clock::now() + kMapTimeout;
  while (Clock::now() < (mapped ? *mapped + kWatchAfterMap : give_up)) {
    const auto next = Clock::now() + kGrabEvery;
    if (auto window = windows.find_viewable(launcher.pid(), kMainTitle)) {
      if (!mapped) mapped = Clock::now();
      if (auto frame = grab(windows, *window)) frames.push_back(std::move(*frame));
    }
    std::this_thread::sleep_until(next);
  }
  ASSERT_TRUE(mapped) << "the launcher window never showed\n" << launcher.log();
  ASSERT_GE(frames.size(), 10u);

  const fs::path artifacts = fs::path(VM_TEST_ARTIFACTS_DIR);
  save_png(frames.front(), artifacts / "e2e-first-frame-0.png");
  save_png(frames.back(), artifacts / "e2e-first-frame-last.png");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].light_share > 0.02) {
      save_png(frames[i], artifacts / fmt::format("e2e-first-frame-light-{}.png", i));
      ADD_FAILURE() << fmt::format("frame {} ({} ms after the window showed) is {:.0f} % light", i,
                                   i * kGrabEvery.count(), frames[i].light_share * 100);
    }
  }
}

}  // namespace
}  // namespace vm::e2e
