// Key presses of a shell window's page, with real key presses from xdotool
// on a display of the binary's own: a press the page did not use is handed
// back by the web view after the window was hidden (as the overlay hotkey's
// modifier is), and the first key after the window is shown again still
// reaches the page; and a key pressed after the backend's script to the page
// (as the overlay's shown signal is) finds the page told, even while the page
// is behind with its events.
#include "integration/platform/page_gate.hpp"
#include "integration/platform/shell_harness.hpp"
#include "support/private_display.hpp"

namespace vm::platform::linux_shell::testing_shell {
namespace {

using test::run_tool;

// A window the harness lets listen to events.
constexpr const char* kLabel = "second";

// The page's keydown keys, in order.
std::vector<std::string> page_keys() {
  Json r = H->eval(kLabel, "window.__keys || []");
  if (!r.value("ok", false) || !r["value"].is_array()) return {};
  return r["value"].get<std::vector<std::string>>();
}

bool wait_page_keys(const std::vector<std::string>& want) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (page_keys() != want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The X input focus on the window, and GTK's focus on its view.
bool focus_view() {
  const Window xid = xid_of(kLabel);
  Display* d = xdisplay();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const bool held = H->runtime.run_on_main([&] {
      Window focused = 0;
      int revert = 0;
      XGetInputFocus(d, &focused, &revert);
      if (focused == xid) return true;
      XSetInputFocus(d, xid, RevertToParent, CurrentTime);
      XSync(d, False);
      return false;
    });
    if (held) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  H->runtime.run_on_main([] {
    GtkWindow* w = gtk_window_of(kLabel);
    gtk_widget_grab_focus(gtk_bin_get_child(GTK_BIN(w)));
  });
  return true;
}

struct HideOnShift {
  bool armed = true;
};

void open_keys_window() {
  WindowConfig config;
  config.label = kLabel;
  config.title = "Shell keys";
  config.x = 40;
  config.y = 40;
  config.width = 400;
  config.height = 300;
  config.decorations = false;
  // Each case makes the window afresh: its page loads once more.
  const int loads = H->ready_count(kLabel) + 1;
  ASSERT_TRUE(H->shell->create_window(config).ok());
  ASSERT_TRUE(H->wait_ready(kLabel, loads));
  ASSERT_TRUE(wait_window_signal(kLabel, "map-event", [] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(kLabel))); }));
}

TEST(GtkShellKeys, APressHandedBackAfterAHideDoesNotCostTheNextPressAfterTheShow) {
  ASSERT_NO_FATAL_FAILURE(open_keys_window());
  // The page uses none of the keys: each one comes back from the view.
  ASSERT_TRUE(H->eval(kLabel, "(window.__keys = [], addEventListener('keydown', (e) => __keys.push(e.key)), true)")
                  .value("ok", false));

  // The window is hidden while its page still has the Shift press, as the
  // hotkey hides the overlay while the page has the hotkey's modifier.
  static HideOnShift hide;
  hide.armed = true;
  H->runtime.run_on_main([] {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(gtk_window_of(kLabel)));
    g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                       if (hide.armed && event->keyval == GDK_KEY_Shift_L) {
                         hide.armed = false;
                         EXPECT_TRUE(H->shell->hide(kLabel).ok());
                       }
                       return FALSE;
                     }),
                     nullptr);
  });
  ASSERT_TRUE(focus_view());
  ASSERT_TRUE(run_tool({"xdotool", "key", "Shift_L"}));
  // The page's answer to the press comes before the answer to this query.
  ASSERT_TRUE(wait_page_keys({"Shift"}));
  EXPECT_FALSE(H->shell->is_visible(kLabel).value());

  ASSERT_TRUE(H->shell->show(kLabel).ok());
  ASSERT_TRUE(wait_window_signal(kLabel, "map-event", [] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(kLabel))); }));
  ASSERT_TRUE(focus_view());
  ASSERT_TRUE(run_tool({"xdotool", "key", "a"}));
  EXPECT_TRUE(wait_page_keys({"Shift", "a"})) << "the page saw " << Json(page_keys()).dump();
  // And the next ones, as ever.
  ASSERT_TRUE(run_tool({"xdotool", "key", "b", "Escape"}));
  EXPECT_TRUE(wait_page_keys({"Shift", "a", "b", "Escape"})) << "the page saw " << Json(page_keys()).dump();
  EXPECT_TRUE(H->shell->close(kLabel).ok());
}

// The view has the press once its key handler ran; WebKit hands it on to
// the page's web process in the same call.
std::atomic<int> view_presses{0};

TEST(GtkShellKeys, AKeyPressedAfterAScriptFindsThePageToldWhileThePageIsBehind) {
  ASSERT_NO_FATAL_FAILURE(open_keys_window());
  ASSERT_TRUE(H->eval(kLabel, "(window.__keys = [], addEventListener('keydown', (e) => "
                              "__keys.push(e.key + (window.__told ? ':told' : ':untold'))), true)")
                  .value("ok", false));
  H->runtime.run_on_main([] {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(gtk_window_of(kLabel)));
    g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer) -> gboolean {
                       ++view_presses;
                       return FALSE;
                     }),
                     nullptr);
  });
  ASSERT_TRUE(focus_view());

  {
    // The page is inside a listener: the events' evaluation stays in flight.
    PageGate gate(kLabel);
    ASSERT_NO_FATAL_FAILURE(gate.close());
    ASSERT_TRUE(H->shell->eval_script(kLabel, "window.__told = true;").ok());
    ASSERT_TRUE(run_tool({"xdotool", "key", "a"}));
    ASSERT_TRUE(H->wait([] { return view_presses.load() > 0; })) << "the view never had the press";
    gate.release();
    EXPECT_TRUE(wait_page_keys({"a:told"})) << "the page saw " << Json(page_keys()).dump();
  }
  EXPECT_TRUE(H->shell->close(kLabel).ok());
}

}  // namespace
}  // namespace vm::platform::linux_shell::testing_shell

int main(int argc, char** argv) {
  // Key presses go to the focused window: a display no other test shares.
  std::unique_ptr<vm::test::PrivateDisplay> display;
  return vm::platform::linux_shell::testing_shell::run_shell_tests(argc, argv, [&] {
    display = std::make_unique<vm::test::PrivateDisplay>();
    return 0;
  });
}
