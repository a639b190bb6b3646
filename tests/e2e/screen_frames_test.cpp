// The launcher window's frames on a loaded machine (eight CPU burners), as the
// X server holds them, under WebKit's default renderer and the one without
// compositing: from the page's first paint through the language choice and
// the sign-in to the dashboard, on each view's first show, through the
// sign-out, and from a restart with the stored session to the dashboard
// (without the sign-in form).
// Every frame must show, where a screen or a view belongs, its content or its
// loading state (a change of screen may show both at once), never the bare
// backdrop; and once the screen has shown the sign-in form, no earlier screen
// comes back before the press, and once it has left the form after a
// successful press, the form does not come back.
// Frames and their order only: the test waits for the screen to show each
// state, however long it lags behind the page; nothing depends on how fast
// frames come. VM_SCREEN_FRAMES_ALL=1 keeps every frame in test-artifacts.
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
// The sign-in button's cyan-to-amber fill: a pixel is strongly coloured when
// its channels spread this far (also at the half strength of a busy button);
// the form shows when most of the button's place is.
constexpr int kColouredSpread = 25;
constexpr double kFormShare = 0.5;
// How long the screen may lag behind the page before the test gives up.
constexpr auto kScreenLag = std::chrono::minutes(2);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct FrameRecord {
  std::size_t step = 0;
  long title_edges = 0;
  // The main area beside the sidebar's place: where every screen (the boot
  // splash, the language choice, the sign-in) and every view draws.
  long main_edges = 0;
  // The sign-in form is on screen (its button's place, once known).
  bool form = false;
  // What is wrong with the frame, if anything (from the first paint on).
  std::string fault;
};

// What the screen shows with regard to the sign-in form, step by step.
enum class FormRule {
  None,
  // Once a frame shows the form, every later frame of the step does.
  Stays,
  // Once a frame shows something else than the form (the signed-in screen),
  // no later frame shows the form again.
  Leaves,
  // No frame shows the form (a stored session on its way to the dashboard).
  Never,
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

double coloured_share(const std::vector<unsigned char>& rgb, int width, const Rect& r) {
  long coloured = 0, all = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      ++all;
      if (spread > kColouredSpread) ++coloured;
    }
  }
  return all == 0 ? 0 : static_cast<double>(coloured) / static_cast<double>(all);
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
  // `start_rule` holds from the first frame on, with the form looked for at
  // `probe` (once known, see set_form_probe).
  FrameWatch(pid_t pid, std::string name, FormRule start_rule = FormRule::None, std::optional<Rect> probe = {})
      : pid_(pid), name_(std::move(name)), steps_{"start"}, rules_{start_rule}, probe_(probe) {
    thread_ = std::thread([this] { run(); });
  }
  ~FrameWatch() { stop(); }

  // Begins the next step, once the current one has been looked at at least
  // once (the picture may not change during a step).
  void step(std::string step, FormRule rule = FormRule::None) {
    look_a_few_more(1);
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(step));
    rules_.push_back(rule);
  }
  // Waits until `count` more pictures were taken, so that what the page has
  // drawn by now has been looked at.
  void look_a_few_more(int count) {
    const long until = grabs_ + count;
    while (grabs_ < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The place of the sign-in button in the window, once the form is at rest.
  void set_form_probe(Rect r) {
    std::lock_guard lock(mu_);
    probe_ = r;
  }
  // Waits until a picture taken from now on shows the sign-in form (or,
  // with false, something else than the bare backdrop or the form).
  void wait_for_form(bool shown) {
    const auto give_up = std::chrono::steady_clock::now() + kScreenLag;
    std::size_t from = 0;
    {
      std::lock_guard lock(mu_);
      from = frames_.size();
    }
    for (;;) {
      {
        std::lock_guard lock(mu_);
        for (; from < frames_.size(); ++from) {
          if (frames_[from].form == shown && frames_[from].main_edges >= kLeastEdges) return;
        }
      }
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << name_ << ": the screen did not " << (shown ? "show" : "leave") << " the sign-in form";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    for (std::size_t i = first_paint; i < frames_.size(); ++i) {
      const FrameRecord& frame = frames_[i];
      const std::string& step = steps_[frame.step];
      const std::string& fault = frame.fault;
      if (fault.empty()) continue;
      std::string file = "(not kept)";
      if (kept < kKeptFailures && i < pictures_.size() && !pictures_[i].empty()) {
        file = fmt::format("e2e-screen-frames-{}-fault-{}.png", name_, i);
        save_png(pictures_[i], width_, height_, fs::path(VM_TEST_ARTIFACTS_DIR) / file);
        ++kept;
      }
      ADD_FAILURE() << fmt::format("{}: frame {} of {} (step \"{}\") {}; picture: {}", name_, i, frames_.size(), step,
                                   fault, file);
    }
    if (keep_all_) {
      for (std::size_t i = 0; i < pictures_.size(); ++i) {
        save_png(pictures_[i], width_, height_,
                 fs::path(VM_TEST_ARTIFACTS_DIR) / fmt::format("e2e-screen-frames-{}-all", name_) /
                     fmt::format("{:03}-{}{}-{}.png", i, frames_[i].main_edges, frames_[i].form ? "-form" : "",
                                 steps_[frames_[i].step]));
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
      if (probe_ && probe_->x + probe_->width <= w && probe_->y + probe_->height <= h) {
        frame.form = coloured_share(rgb, w, *probe_) >= kFormShare;
      }
      width_ = w;
      height_ = h;
      judge(frame);
      // VM_SCREEN_FRAMES_ALL=1 keeps every picture (see check()); otherwise
      // only one that is needed as evidence.
      pictures_.push_back(!frame.fault.empty() || keep_all_ ? rgb : std::vector<unsigned char>{});
      frames_.push_back(frame);
      last_ = std::move(rgb);
    }
  }

  // Finds what is wrong with a frame, against the frames of its step before
  // it. A frame before the page's first paint is not judged.
  void judge(FrameRecord& frame) {
    painted_ = painted_ || frame.title_edges >= kTitleBarEdges;
    if (!painted_) return;
    if (form_seen_.size() < steps_.size()) form_seen_.resize(steps_.size(), false);
    if (other_seen_.size() < steps_.size()) other_seen_.resize(steps_.size(), false);
    const FormRule rule = rules_[frame.step];
    if (frame.main_edges < kLeastEdges) {
      frame.fault = fmt::format("shows only the backdrop where a screen or a view belongs ({} edges)", frame.main_edges);
      return;
    }
    if (rule == FormRule::Stays && form_seen_[frame.step] && !frame.form) {
      frame.fault = "shows an earlier screen again after the sign-in form";
    } else if (rule == FormRule::Leaves && other_seen_[frame.step] && frame.form) {
      frame.fault = "shows the sign-in form again after the signed-in screen";
    } else if (rule == FormRule::Never && frame.form) {
      frame.fault = "shows the sign-in form while a stored session is checked";
    }
    (frame.form ? form_seen_ : other_seen_)[frame.step] = true;
  }

  pid_t pid_;
  std::string name_;
  const bool keep_all_ = std::getenv("VM_SCREEN_FRAMES_ALL") != nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<long> grabs_{0};
  std::mutex mu_;
  std::vector<std::string> steps_;
  std::vector<FormRule> rules_;
  std::optional<Rect> probe_;
  bool painted_ = false;
  std::vector<bool> form_seen_, other_seen_;
  std::vector<FrameRecord> frames_;
  std::vector<std::vector<unsigned char>> pictures_;
  std::vector<unsigned char> last_;
  int width_ = 0, height_ = 0;
  std::thread thread_;
};

// The sign-in button's place once the form has come to rest (its motions
// done: the same place in two reads a frame apart), a little inside its edges.
Rect form_probe(PageActions& page) {
  Json r = page.wait_until("the sign-in form at rest", R"JS(
    const button = document.querySelector('button[type=submit]');
    if (!button) return null;
    const b = button.getBoundingClientRect();
    const place = [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];
    const last = window.__e2eFormPlace;
    window.__e2eFormPlace = place;
    return last && last.join() === place.join() && b.width > 40 && b.height > 20 ? place : null;
  )JS");
  return Rect{r[0].get<int>() + 12, r[1].get<int>() + 8, r[2].get<int>() - 24, r[3].get<int>() - 16};
}

std::string nav_entry(const std::string& label) {
  return fmt::format("return document.querySelector('nav button[aria-label=\"{}\"]');", label);
}

// WebKit's default renderer, and the one without compositing that the rest of
// the suite uses; each draws a screen change its own way.
enum class Renderer { Default, NoCompositing };

class ScreenFramesTest : public ::testing::TestWithParam<Renderer> {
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

TEST_P(ScreenFramesTest, EveryScreenAndViewShowsItsContentOrItsLoadingStateFromTheStart) {
  const bool composited = GetParam() == Renderer::Default;
  Rect form_place;
  {
    LauncherSession session({}, home_.path(), composited);
    PageActions page(session.driver());
    FrameWatch watch(session.launcher_pid(), "first-run");
    page.wait_until("the language choice", "return document.body.innerText.includes('Українська');");
    watch.step("language");
    page.press("the Ukrainian language choice", element_with_text("button", "Українська"));
    page.wait_until("the sign-in form", "return document.querySelector('#username') && document.querySelector('#password');");
    form_place = form_probe(page);
    watch.set_form_probe(form_place);
    // From the form's first showing to the press, the screen shows the form.
    watch.step("sign-in", FormRule::Stays);
    watch.wait_for_form(true);
    page.type("the user name field", "return document.querySelector('#username');", kUsername);
    page.type("the password field", "return document.querySelector('#password');", kPassword);
    // After the press: the form, busy, until the signed-in screen replaces it.
    watch.step("to the dashboard", FormRule::Leaves);
    page.press("the sign-in button", "return document.querySelector('button[type=submit]');");
    page.wait_until("the dashboard's content", "return document.querySelector('[data-testid=dashboard]');");
    watch.wait_for_form(false);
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
    // The sign-out, from the settings: the signed-in screen until the form
    // shows, then the form.
    page.press("the entry of the settings", nav_entry("Налаштування"));
    page.wait_until("the settings", "return document.querySelector('[data-testid=settings-allocated]');");
    watch.step("sign-out", FormRule::Stays);
    page.press("the sign-out button", element_with_text("button", "Вийти з акаунту"));
    page.wait_until("the sign-in form again", "return document.querySelector('#username');");
    watch.wait_for_form(true);
    page.type("the user name field", "return document.querySelector('#username');", kUsername);
    page.type("the password field", "return document.querySelector('#password');", kPassword);
    // Signed in again, for the restart below.
    watch.step("to the dashboard again", FormRule::Leaves);
    page.press("the sign-in button", "return document.querySelector('button[type=submit]');");
    page.wait_until("the dashboard's content", "return document.querySelector('[data-testid=dashboard]');");
    watch.wait_for_form(false);
    watch.look_a_few_more(10);
    watch.check();
    if (HasFailure()) std::cerr << "--- driver and launcher output ---\n" << session.log() << "\n";
  }
  {
    // A restart with the stored session comes straight to the dashboard,
    // the sign-in form never on screen on the way.
    LauncherSession session({}, home_.path(), composited);
    PageActions page(session.driver());
    FrameWatch watch(session.launcher_pid(), "restart", FormRule::Never, form_place);
    page.wait_until("the dashboard's content", "return document.querySelector('[data-testid=dashboard]');");
    watch.look_a_few_more(10);
    watch.check();
    if (HasFailure()) std::cerr << "--- driver and launcher output ---\n" << session.log() << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, ScreenFramesTest, ::testing::Values(Renderer::Default, Renderer::NoCompositing),
                         [](const ::testing::TestParamInfo<Renderer>& param) {
                           return param.param == Renderer::Default ? "Default" : "NoCompositing";
                         });

}  // namespace
}  // namespace vm::e2e
