// The shell's window operations that need a window manager: maximize,
// minimize, keep-above, the page's drag region (drag and double click) and
// closing. The binary starts its own Xvfb display with openbox on it, so
// the manager never touches other tests' windows.
#include <optional>
#include <set>
#include <thread>

#include "integration/platform/folder_picker_checks.hpp"
#include "integration/platform/overlay_window_checks.hpp"
#include "integration/platform/shell_harness.hpp"
#include "support/compositor.hpp"
#include "support/private_display.hpp"

namespace vm::platform::linux_shell::testing_shell {
namespace {

bool xdotool(const std::vector<std::string>& args) {
  std::vector<gchar*> argv{const_cast<gchar*>("xdotool")};
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      nullptr) &&
         status == 0;
}

bool double_click() { return xdotool({"click", "--repeat", "2", "--delay", "80", "1"}); }

GdkWindowState state_of(const std::string& label) {
  GtkWindow* w = gtk_window_of(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

bool wait_state(const std::string& label, GdkWindowState flag, bool on) {
  return wait_window_signal(label, "window-state-event", [&] { return ((state_of(label) & flag) != 0) == on; });
}

// Shows "main" at a known place with its page loaded.
void show_main() {
  ASSERT_TRUE(H->wait_ready("main"));
  ASSERT_TRUE(H->shell->unmaximize("main").ok());
  ASSERT_TRUE(H->shell->set_position("main", 100, 100).ok());
  ASSERT_TRUE(H->shell->show("main").ok());
  ASSERT_TRUE(H->shell->focus("main").ok());
  ASSERT_TRUE(wait_window_signal("main", "configure-event", [] {
    auto r = H->shell->outer_rect("main");
    return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of("main"))) && r.ok() && r->x == 100 && r->y == 100;
  }));
}

TEST(GtkShellUnderWindowManager, PageOperationsMaximizeRestoreAndMinimize) {
  ASSERT_NO_FATAL_FAILURE(show_main());
  auto op = [](const std::string& name) {
    return H->eval("main", fmt::format("window.__VORN__.invoke(\"plugin:window|{}\", {{}})", name));
  };

  EXPECT_EQ(op("toggle_maximize")["ok"], true);
  ASSERT_TRUE(wait_state("main", GDK_WINDOW_STATE_MAXIMIZED, true));
  EXPECT_EQ(op("is_maximized")["value"], true);
  EXPECT_EQ(H->shell->is_maximized("main").value(), true);
  EXPECT_EQ(op("toggle_maximize")["ok"], true);
  ASSERT_TRUE(wait_state("main", GDK_WINDOW_STATE_MAXIMIZED, false));
  EXPECT_EQ(op("is_maximized")["value"], false);

  EXPECT_EQ(op("maximize")["ok"], true);
  ASSERT_TRUE(wait_state("main", GDK_WINDOW_STATE_MAXIMIZED, true));
  EXPECT_EQ(op("unmaximize")["ok"], true);
  ASSERT_TRUE(wait_state("main", GDK_WINDOW_STATE_MAXIMIZED, false));

  ASSERT_TRUE(H->shell->maximize("main").ok());
  ASSERT_TRUE(wait_state("main", GDK_WINDOW_STATE_MAXIMIZED, true));
  ASSERT_TRUE(H->shell->unmaximize("main").ok());
  ASSERT_TRUE(wait_state("main", GDK_WINDOW_STATE_MAXIMIZED, false));

  EXPECT_EQ(op("minimize")["ok"], true);
  ASSERT_TRUE(wait_state("main", GDK_WINDOW_STATE_ICONIFIED, true));
  ASSERT_TRUE(H->shell->focus("main").ok());
  ASSERT_TRUE(wait_state("main", GDK_WINDOW_STATE_ICONIFIED, false));
}

TEST(GtkShellUnderWindowManager, KeepAboveFollowsTheSetting) {
  ASSERT_NO_FATAL_FAILURE(show_main());
  const Window xid = xid_of("main");
  auto above = [xid] {
    auto states = net_wm_state(xid);
    return std::count(states.begin(), states.end(), "_NET_WM_STATE_ABOVE") > 0;
  };
  // The manager confirms by rewriting the window's state property.
  H->runtime.run_on_main([] { gtk_widget_add_events(GTK_WIDGET(gtk_window_of("main")), GDK_PROPERTY_CHANGE_MASK); });
  ASSERT_TRUE(H->shell->set_always_on_top("main", true).ok());
  EXPECT_TRUE(wait_window_signal("main", "property-notify-event", above));
  ASSERT_TRUE(H->shell->set_always_on_top("main", false).ok());
  EXPECT_TRUE(wait_window_signal("main", "property-notify-event", [&] { return !above(); }));
}

// The manager lets the overlay and its badge take every size they are given,
// smaller ones too, though the user may not resize them.
TEST(GtkShellUnderWindowManager, OverlayWindowsShrinkAfterGrowing) {
  expect_overlay_windows_follow_placements({{100, 80, 1000, 700}, {40, 30, 640, 480}, {0, 0, 1280, 800},
                                            {300, 200, 700, 500}, {10, 10, 34, 34}, {20, 20, 47, 47}});
}

// Asked again until it gives `want` or 20 s pass: GTK learns of a compositing
// manager that starts or ends from the server, a moment later.
bool shows_through_becomes(const std::string& label, bool want) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto answer = H->shell->shows_through(label);
    if (answer.ok() && *answer == want) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A see-through window shows what lies behind it only while a compositing
// manager draws the screen; an opaque one never does.
TEST(GtkShellUnderWindowManager, ASeeThroughWindowShowsThroughOnlyUnderACompositingManager) {
  WindowConfig config;
  config.label = "clear";
  config.width = 200;
  config.height = 100;
  config.visible = false;
  config.decorations = false;
  config.transparent = true;
  ASSERT_TRUE(H->shell->create_window(config).ok());
  config.label = "plain";
  config.transparent = false;
  ASSERT_TRUE(H->shell->create_window(config).ok());
  EXPECT_EQ(H->shell->shows_through("clear").value(), false);
  {
    test::Compositor compositor;
    ASSERT_TRUE(compositor.running());
    EXPECT_TRUE(shows_through_becomes("clear", true));
    EXPECT_EQ(H->shell->shows_through("plain").value(), false);
  }
  EXPECT_TRUE(shows_through_becomes("clear", false));
  EXPECT_FALSE(H->shell->shows_through("gone").ok());
  ASSERT_TRUE(H->shell->close("clear").ok());
  ASSERT_TRUE(H->shell->close("plain").ok());
}

// Under a manager with a compositor too, the picker opens at the folder the
// page names and Enter chooses a typed path, with nothing critical logged.
TEST(GtkShellUnderWindowManager, FolderPickerTakesATypedPathWithEnterUnderACompositor) {
  ASSERT_NO_FATAL_FAILURE(show_main());
  test::Compositor compositor;
  ASSERT_TRUE(compositor.running());
  const auto home = std::filesystem::path(std::getenv("HOME"));
  Json picked = pick_typed_folder(home / "current install", home / "typed place é");
  EXPECT_EQ(picked["ok"], true) << picked;
  EXPECT_EQ(picked["value"], (home / "typed place é").string());
}

// Under a manager GTK's completion shows its list of a typed folder's
// folders in a window of its own, over the dialog: Enter still answers the
// typed folder.
TEST(GtkShellUnderWindowManager, FolderPickerEnterAnswersTheTypedFolderNotACompletionOfIt) {
  ASSERT_NO_FATAL_FAILURE(show_main());
  test::Compositor compositor;
  ASSERT_TRUE(compositor.running());
  check_enter_answers_the_typed_path(std::getenv("HOME"));
}

TEST(GtkShellUnderWindowManager, FolderPickerTypingPastAFolderNotMadeYetLogsNothingCritical) {
  ASSERT_NO_FATAL_FAILURE(show_main());
  check_typing_past_a_missing_folder(std::getenv("HOME"));
}

TEST(GtkShellUnderWindowManager, DragRegionMovesTheWindowAndDoubleClickToggles) {
  ASSERT_NO_FATAL_FAILURE(show_main());
  // Right after the manager maps the window, its frame can read as 0,0 1x1
  // for a moment (GDK's answer while it cannot tell); such a read would make
  // any later one look moved. Start from a read at the place it was put.
  std::optional<Rect> before;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !before;) {
    auto r = H->shell->outer_rect("main");
    if (r.ok() && r->x == 100 && r->y == 100 && r->width == 640 && r->height == 480) before = *r;
    if (!before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window never read as placed";
      std::this_thread::sleep_for(20ms);
    }
  }
  // The page's drag region is its top 40 pixels.
  const int x = before->x + 200, y = before->y + 20;

  // What the page has seen of the pointer: the press, then a held motion
  // past the few pixels after which its drag region asks for the move.
  ASSERT_EQ(H->eval("main", R"((() => {
      window.pressSeen = new Promise((seen) => document.addEventListener("mousedown", (e) => seen(e), { capture: true, once: true }));
      window.dragSeen = window.pressSeen.then((press) => new Promise((seen) => {
        const moved = (e) => {
          if ((e.buttons & 1) && Math.max(Math.abs(e.screenX - press.screenX), Math.abs(e.screenY - press.screenY)) >= 4) {
            document.removeEventListener("mousemove", moved, true);
            seen();
          }
        };
        document.addEventListener("mousemove", moved, true);
      }));
      return true;
    })())")["value"], true);
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"}));
  ASSERT_EQ(H->eval("main", "window.pressSeen.then(() => true)")["value"], true) << "the page never saw the press";
  int dx = 8, dy = 5;
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + dx), std::to_string(y + dy)}));
  // The page asked for the move before it answers this (its listener runs
  // after the drag region's), and the shell has passed the request on to the
  // manager once its connection is flushed.
  ASSERT_EQ(H->eval("main", "window.dragSeen.then(() => true)")["value"], true) << "the page never saw the drag";
  H->runtime.run_on_main([] { gdk_display_sync(gdk_display_get_default()); });
  // The manager takes the pointer once it has handled the request: step the
  // pointer until the window follows (a busy manager may take a while), a
  // pixel to and fro once it has gone far enough.
  bool follows = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (int step = 2; !follows && std::chrono::steady_clock::now() < deadline; ++step) {
    dx = 8 * std::min(step, 40) + (step > 40 ? step % 2 : 0);
    dy = 5 * std::min(step, 40);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + dx), std::to_string(y + dy)}));
    follows = H->runtime.run_on_main([&] {
      auto r = H->shell->outer_rect("main");
      return r.ok() && r->x > before->x && r->y > before->y && r->width == before->width;
    });
  }
  ASSERT_TRUE(follows) << "the window never followed the pointer";
  auto moved_to = [&] {
    auto r = H->shell->outer_rect("main");
    return r.ok() && r->x > before->x + 40 && r->y > before->y + 30 && r->width == before->width &&
           r->height == before->height;
  };
  // Release only once the manager has caught up with the pointer: a busy
  // manager may handle the release before the last motion.
  // A loaded manager can drop a motion it had not handled yet, so the pointer
  // is moved again (a pixel apart, so it really is a motion) until the window
  // has caught up.
  bool caught_up = false;
  for (int attempt = 0; attempt < 10 && !caught_up; ++attempt) {
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + dx + 40 + attempt % 2), std::to_string(y + dy + 30)}));
    caught_up = wait_window_signal("main", "configure-event", moved_to, 3s);
  }
  EXPECT_TRUE(caught_up) << "the window stopped short of the pointer";
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  auto after = H->shell->outer_rect("main");
  ASSERT_TRUE(after.ok());

  // Back onto the drag region of the moved window.
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(after->x + 200), std::to_string(after->y + 20)}));
  ASSERT_TRUE(double_click());
  EXPECT_TRUE(wait_state("main", GDK_WINDOW_STATE_MAXIMIZED, true)) << "a double click did not maximize";
  // The maximized window's drag region is at the top of the screen. Another
  // spot than the last clicks, so the page counts a fresh double click rather
  // than a third and a fourth click.
  // Clicks come once the page has taken its new size, as a player's would.
  // The manager tells the state before the size: the size is waited for.
  std::optional<Rect> maximized;
  EXPECT_TRUE(wait_window_signal("main", "configure-event", [&] {
    auto r = H->shell->outer_rect("main");
    if (r.ok() && r->width > after->width) maximized = *r;
    return maximized.has_value();
  })) << "the maximized window never took a larger size";
  ASSERT_TRUE(maximized);
  EXPECT_EQ(H->eval("main", fmt::format(R"(new Promise((r) => {{
      const check = () => (window.innerWidth === {} ? r(true) : requestAnimationFrame(check));
      check();
    }}))", maximized->width))["value"], true);
  ASSERT_TRUE(xdotool({"mousemove", "300", "20"}));
  ASSERT_TRUE(double_click());
  EXPECT_TRUE(wait_state("main", GDK_WINDOW_STATE_MAXIMIZED, false)) << "a second double click did not restore";
}

// It ends the loop: the cases after it get a fresh shell.
class GtkShellUnderWindowManagerEnd : public ShellEndingTest {};

TEST_F(GtkShellUnderWindowManagerEnd, PageCloseEndsTheWindowAndTheLastWindowEndsTheLoop) {
  ASSERT_NO_FATAL_FAILURE(show_main());
  WindowConfig second;
  second.label = "second";
  ASSERT_TRUE(H->shell->create_window(second).ok());
  ASSERT_TRUE(H->wait_ready("second"));

  struct Gone {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> labels;
  };
  static Gone gone;
  {
    std::lock_guard lock(gone.mu);
    gone.labels.clear();
  }
  auto watch = [](const std::string& label) {
    H->runtime.run_on_main([&] {
      g_signal_connect(gtk_window_of(label), "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         std::lock_guard lock(gone.mu);
                         gone.labels.insert(gtk_widget_get_name(w));
                         gone.cv.notify_all();
                       }),
                       nullptr);
    });
  };
  auto wait_gone = [](const std::string& label) {
    std::unique_lock lock(gone.mu);
    return gone.cv.wait_for(lock, 20s, [&] { return gone.labels.count(label) > 0; });
  };

  watch("second");
  H->start_eval("second", R"(window.__VORN__.invoke("plugin:window|close", {}))");
  ASSERT_TRUE(wait_gone("second"));
  EXPECT_FALSE(H->shell->has_window("second"));
  EXPECT_TRUE(H->shell->has_window("main"));

  H->start_eval("main", R"(window.__VORN__.invoke("plugin:window|close", {}))");
  EXPECT_TRUE(H->wait([] { return H->loop_ended; })) << "closing the last window left the loop running";
}

}  // namespace
}  // namespace vm::platform::linux_shell::testing_shell

int main(int argc, char** argv) {
  // Ready once openbox frames a window: a window shown the moment the manager
  // has only announced itself stays unmanaged, and no drag or maximize
  // request reaches it.
  std::unique_ptr<vm::test::PrivateDisplay> display;
  return vm::platform::linux_shell::testing_shell::run_shell_tests(argc, argv, [&] {
    display = std::make_unique<vm::test::PrivateDisplay>(vm::test::PrivateDisplay::Manager::Openbox, "1280x800x24");
    return 0;
  });
}
