// The launcher window's frames on a loaded machine (eight CPU burners), as the
// X server holds them: from the page's first paint through the language
// choice and the sign-in to the dashboard, on each view's first show, and
// from a restart with the stored session to the dashboard. Every frame must
// show, where a screen or a view belongs, its content or its loading state
// (a change of screen may show both at once), never the bare backdrop.
// Frames and their order only: nothing here depends on how fast they come.
// VM_SCREEN_FRAMES_ALL=1 keeps every frame in test-artifacts, to look at.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "e2e/x11_windows.hpp"
#include "support/cpu_burners.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsername = "frames-tester";
constexpr const char* kPassword = "frames-pass";
constexpr int kBurners = 8;

// The window's layout at 900 x 600: the title bar, then the main area; once
// signed in, the collapsed sidebar at its left and the views beside it.
constexpr int kTitleBarHeight = 40;
constexpr int kSidebarWidth = 56;
// A pixel is an edge when it differs this much from its left neighbour: text,
// borders and spinners at any visible strength are, the backdrop's gradients,
// streaks and faint grid are not (it has none at all).
constexpr int kEdgeStep = 24;
// An area with fewer edges than this shows nothing (a faded-in spinner alone
// has a few dozen).
constexpr long kLeastEdges = 12;
// The title bar drawn: the page has painted its first frame.
constexpr long kTitleBarEdges = 200;
// Frames kept as pictures of a failure, at most.
constexpr std::size_t kKeptFailures = 6;

struct FrameRecord {
  std::size_t step = 0;
  long title_edges = 0;
  // The main area beside the sidebar's place: where every screen (the boot
  // splash, the language choice, the sign-in) and every view draws.
  long main_edges = 0;
};

long edges_in(const std::vector<unsigned char>& rgb, int width, int x0, int y0, int x1, int y1) {
  long edges = 0;
  for (int y = y0; y < y1; ++y) {
    const unsigned char* row = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = std::max(x0, 1); x < x1; ++x) {
      const unsigned char* p = row + x * 3;
      const int step = std::abs(p[0] - p[-3]) + std::abs(p[1] - p[-2]) + std::abs(p[2] - p[-1]);
      if (step > kEdgeStep) ++edges;
    }
  }
  return edges;
}

void save_png(const std::vector<unsigned char>& rgb, int width, int height, const fs::path& file) {
  fs::create_directories(file.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                               nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// Grabs the launcher's window on its own thread, as often as it can, and
// judges each new picture against the step the test is in when it is taken.
class FrameWatch {
 public:
  FrameWatch(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)), steps_{"start"} {
    thread_ = std::thread([this] { run(); });
  }
  ~FrameWatch() { stop(); }

  void step(std::string step) {
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(step));
  }
  // Waits until `count` more pictures were taken, so that what the page has
  // drawn by now has been looked at.
  void look_a_few_more(int count) {
    const long until = grabs_ + count;
    while (grabs_ < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }

  // Fails for every frame, from the first paint on, whose main area is blank.
  void check() {
    stop();
    std::lock_guard lock(mu_);
    ASSERT_FALSE(frames_.empty()) << name_ << ": no frame was grabbed";
    std::size_t kept = 0, first_paint = frames_.size();
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (frames_[i].title_edges >= kTitleBarEdges) {
        first_paint = i;
        break;
      }
    }
    ASSERT_LT(first_paint, frames_.size()) << name_ << ": the page never painted its title bar";
    std::vector<bool> seen(steps_.size(), false);
    for (std::size_t i = first_paint; i < frames_.size(); ++i) {
      const FrameRecord& frame = frames_[i];
      const std::string& step = steps_[frame.step];
      seen[frame.step] = true;
      if (frame.main_edges >= kLeastEdges) continue;
      std::string file = "(not kept)";
      if (kept < kKeptFailures && i < pictures_.size() && !pictures_[i].empty()) {
        file = fmt::format("e2e-screen-frames-{}-blank-{}.png", name_, i);
        save_png(pictures_[i], width_, height_, fs::path(VM_TEST_ARTIFACTS_DIR) / file);
        ++kept;
      }
      ADD_FAILURE() << fmt::format("{}: frame {} of {} (step \"{}\") shows only the backdrop where a screen or a "
                                   "view belongs ({} edges); picture: {}",
                                   name_, i, frames_.size(), step, frame.main_edges, file);
    }
    for (std::size_t s = 0; s < steps_.size(); ++s) {
      EXPECT_TRUE(seen[s]) << name_ << ": no frame was grabbed during step \"" << steps_[s] << "\"";
    }
    if (keep_all_) {
      for (std::size_t i = 0; i < pictures_.size(); ++i) {
        save_png(pictures_[i], width_, height_,
                 fs::path(VM_TEST_ARTIFACTS_DIR) / fmt::format("e2e-screen-frames-{}-all", name_) /
                     fmt::format("{:03}-{}-{}.png", i, frames_[i].main_edges, steps_[frames_[i].step]));
      }
    }
    if (!last_.empty()) {
      save_png(last_, width_, height_, fs::path(VM_TEST_ARTIFACTS_DIR) / fmt::format("e2e-screen-frames-{}-last.png", name_));
    }
  }

 private:
  void run() {
    XDisplay x;
    std::uint64_t last_hash = 0;
    while (!stop_) {
      auto window = x.find_viewable(pid_, kMainTitle);
      if (!window || window->width <= kSidebarWidth || window->height <= kTitleBarHeight) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      auto rgb = x.grab_rgb(*window);
      ++grabs_;
      if (rgb.size() != static_cast<std::size_t>(window->width) * window->height * 3) continue;
      std::uint64_t hash = 1469598103934665603ull;
      for (unsigned char c : rgb) hash = (hash ^ c) * 1099511628211ull;
      if (hash == last_hash) continue;
      last_hash = hash;
      const int w = window->width, h = window->height;
      FrameRecord frame;
      frame.title_edges = edges_in(rgb, w, 0, 0, w, kTitleBarHeight);
      frame.main_edges = edges_in(rgb, w, kSidebarWidth + 1, kTitleBarHeight, w, h);
      std::lock_guard lock(mu_);
      frame.step = steps_.size() - 1;
      width_ = w;
      height_ = h;
      // VM_SCREEN_FRAMES_ALL=1 keeps every picture (see check()).
      const bool blank = frame.main_edges < kLeastEdges || keep_all_;
      // Only a picture that may be needed as evidence is kept.
      pictures_.push_back(blank ? rgb : std::vector<unsigned char>{});
      frames_.push_back(frame);
      last_ = std::move(rgb);
    }
  }

  pid_t pid_;
  std::string name_;
  const bool keep_all_ = std::getenv("VM_SCREEN_FRAMES_ALL") != nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<long> grabs_{0};
  std::mutex mu_;
  std::vector<std::string> steps_;
  std::vector<FrameRecord> frames_;
  std::vector<std::vector<unsigned char>> pictures_;
  std::vector<unsigned char> last_;
  int width_ = 0, height_ = 0;
  std::thread thread_;
};

std::string nav_entry(const std::string& label) {
  return fmt::format("return document.querySelector('nav button[aria-label=\"{}\"]');", label);
}

class ScreenFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(devservice::put_demo_pack(service_));
    service_.auth().add_account(devservice::Account{kUsername, kPassword, std::nullopt, "u-4001",
                                                    "3b2a1c0d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "frames@vornmarch.test",
                                                    true, "user", false, std::nullopt});
    auto started = service_.start(47801, 47802);
    ASSERT_TRUE(started) << started.error();
    burners_ = std::make_unique<test::CpuBurners>(kBurners);
    ASSERT_EQ(burners_->running(), static_cast<std::size_t>(kBurners));
  }
  void TearDown() override {
    burners_.reset();
    service_.stop();
  }

  // A display of its own: frames are read from the screen, where another
  // test's window could lie over the launcher's.
  test::PrivateDisplay display_;
  devservice::DevService service_;
  std::unique_ptr<test::CpuBurners> burners_;
  test::TempDir home_;
};

TEST_F(ScreenFramesTest, EveryScreenAndViewShowsItsContentOrItsLoadingStateFromTheStart) {
  {
    LauncherSession session({}, home_.path());
    PageActions page(session.driver());
    FrameWatch watch(session.launcher_pid(), "first-run");
    page.wait_until("the language choice", "return document.body.innerText.includes('Українська');");
    watch.step("language");
    page.press("the Ukrainian language choice", element_with_text("button", "Українська"));
    page.wait_until("the sign-in form", "return document.querySelector('#username') && document.querySelector('#password');");
    watch.step("sign-in");
    page.type("the user name field", "return document.querySelector('#username');", kUsername);
    page.type("the password field", "return document.querySelector('#password');", kPassword);
    watch.step("to the dashboard");
    page.press("the sign-in button", "return document.querySelector('button[type=submit]');");
    page.wait_until("the dashboard's content", "return document.querySelector('[data-testid=dashboard]');");
    watch.look_a_few_more(10);
    // Each view's first show, from the sidebar.
    const std::vector<std::pair<std::string, std::string>> views = {
        {"Грати", "return document.querySelector('[data-testid=pack-detail]');"},
        {"Друзі", "return document.querySelector('[data-testid=friends-view] [data-testid=friend-row]');"},
        {"Налаштування", "return document.querySelector('[data-testid=settings-allocated]');"},
        {"Огляд", "return document.querySelector('[data-testid=dashboard]');"},
    };
    for (const auto& [label, content] : views) {
      watch.step("view " + label);
      page.press("the entry of " + label, nav_entry(label));
      page.wait_until("the content of " + label, content);
      watch.look_a_few_more(10);
    }
    watch.check();
  }
  {
    // A restart with the stored session comes straight to the dashboard.
    LauncherSession session({}, home_.path());
    PageActions page(session.driver());
    FrameWatch watch(session.launcher_pid(), "restart");
    page.wait_until("the dashboard's content", "return document.querySelector('[data-testid=dashboard]');");
    watch.look_a_few_more(10);
    watch.check();
  }
}

}  // namespace
}  // namespace vm::e2e
