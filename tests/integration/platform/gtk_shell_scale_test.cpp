// The shell's windows at scale 2 (GDK_SCALE=2, as on a high-density screen):
// the toolkit's units are two physical pixels, yet a window laid over another
// program's window covers that window's area exactly, wherever it lies.
#include <cstdlib>
#include <memory>

#include "integration/platform/overlay_window_checks.hpp"
#include "support/private_display.hpp"

namespace vm::platform::linux_shell::testing_shell {
namespace {

int scale_of(const std::string& label) {
  return H->runtime.run_on_main([&] {
    GtkWindow* w = gtk_window_of(label);
    return w ? gtk_widget_get_scale_factor(GTK_WIDGET(w)) : 0;
  });
}

// Odd places lie between two of the toolkit's units.
TEST(GtkShellAtScaleTwo, AWindowLaidOverARectangleCoversItExactly) {
  ASSERT_TRUE(H->wait_ready("main"));
  ASSERT_EQ(scale_of("main"), 2) << "the display is not at scale 2";
  expect_overlay_windows_follow_placements(
      {{201, 101, 640, 480}, {41, 31, 1000, 700}, {0, 0, 1280, 800}, {333, 215, 700, 500}, {11, 9, 34, 34}});
}

// A size of an odd number of pixels cannot be drawn at scale 2: the window
// is one pixel larger, so it still covers the whole area it lies over.
TEST(GtkShellAtScaleTwo, AnOddSizeIsCoveredWhole) {
  const std::string label = "odd-size";
  ASSERT_TRUE(H->shell->create_window(overlay_like(label, false)).ok());
  ASSERT_TRUE(H->shell->show(label).ok());
  ASSERT_TRUE(
      wait_window_signal(label, "map-event", [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(label))); }));
  ASSERT_TRUE(H->shell->set_position(label, 201, 101).ok());
  ASSERT_TRUE(H->shell->set_size(label, 641, 481).ok());
  const Window xid = xid_of(label);
  const Rect covering{201, 101, 642, 482};
  EXPECT_TRUE(wait_server_rect(xid, covering)) << describe(server_rect(xid));
  ASSERT_TRUE(H->shell->close(label).ok());
}

}  // namespace
}  // namespace vm::platform::linux_shell::testing_shell

int main(int argc, char** argv) {
  // Its windows take the focus: a display no other test shares.
  std::unique_ptr<vm::test::PrivateDisplay> display;
  return vm::platform::linux_shell::testing_shell::run_shell_tests(argc, argv, [&] {
    display = std::make_unique<vm::test::PrivateDisplay>();
    setenv("GDK_SCALE", "2", 1);
    return 0;
  });
}
