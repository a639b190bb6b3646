/*
 * Pins the shell configuration, the content policy, the page's permissions and the drawn icon to
 * exact values. Each test gets its data from a plain function call and opens no window, so a
 * deliberate change to one of these values has to be repeated here. The expected policy is put
 * together from the embedded script hashes and the build's site origin, so it follows those two by
 * itself.
 */
#include "app/shell_configuration.hpp"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/embedded_assets.hpp"
#include "app/window_icon.hpp"
#include "core/build_config.hpp"

namespace vm::app {
namespace {

TEST(ShellConfigurationTest, ProductData) {
  auto config = build_shell_config();
  EXPECT_EQ(config.product_name, "Vornmarch Launcher");
  EXPECT_EQ(config.version, "0.5.4");
  EXPECT_EQ(config.identifier, "vornmarch");
  EXPECT_EQ(config.entry_document, "/index.html");
  EXPECT_FALSE(config.allow_automation);
  // decltype gives the braces the member's own container type, and the outer parentheses keep the
  // macro from splitting the expression at its commas.
  EXPECT_EQ(config.pending_event_limits, (decltype(config.pending_event_limits){{"game:log", 2001}}));
  // Stops the test if no asset lookup is set, because the next two checks call it.
  ASSERT_TRUE(static_cast<bool>(config.assets));
  EXPECT_NE(config.assets("/index.html"), nullptr);
  EXPECT_EQ(config.assets("/no-such-file"), nullptr);
}

TEST(ShellConfigurationTest, OneHiddenFramelessMainWindow) {
  auto config = build_shell_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vornmarch");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 900);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 520);
  // No fixed position is given, so that centering decides where the window opens.
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_TRUE(w.center);
  // The window is created hidden; the start-up job show_main_window shows it later.
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.focusable);
  EXPECT_TRUE(w.focused);
  EXPECT_TRUE(w.shadow);
  EXPECT_FALSE(w.transparent);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_FALSE(w.click_through);
  EXPECT_FALSE(w.override_redirect);
  EXPECT_EQ(w.background_rgb, kPageBackgroundRgb);
}

TEST(ShellConfigurationTest, SecurityPolicyHasSixDirectivesAndNoDevelopmentServer) {
  // Scripts: the page's files and, by their hashes, the page's inline scripts.
  std::string scripts = "'self'";
  for (std::string_view source : embedded_inline_script_sources()) {
    // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=". The single
    // quotes belong to the source and must already be there.
    EXPECT_TRUE(std::regex_match(std::string(source), std::regex("'sha256-[A-Za-z0-9+/]{43}='"))) << source;
    scripts.append(" ").append(source);
  }
  // Compared as one text, so the order of the directives and of the script hashes counts too.
  EXPECT_EQ(content_security_policy(),
            std::string("default-src 'self' ipc:; script-src ") + scripts + "; " +
                "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: " +
                build::kSiteOrigin +
                " https://textures.minecraft.net; connect-src ipc:; font-src 'self' data:");
  EXPECT_EQ(content_security_policy().find("ws:"), std::string::npos);
  EXPECT_EQ(content_security_policy().find("1420"), std::string::npos);
  // No plain-HTTP source: such an origin can resolve to a listener on loopback.
  // Only a build against a service on this computer has a plain-HTTP site
  // origin (the demo), and nothing else of the policy is.
  std::string others = content_security_policy();
  // An https origin does not match, since its fifth character is "s" and not ":".
  if (std::string_view(build::kSiteOrigin).starts_with("http:")) {
    EXPECT_TRUE(std::regex_match(build::kSiteOrigin, std::regex(R"(http://(127\.0\.0\.1|localhost)(:[0-9]+)?)")));
    // Takes out one occurrence only, so the same origin in a second directive would still be found
    // below. The comparison above has shown that it is present; erasing at npos would throw.
    others.erase(others.find(build::kSiteOrigin), std::string_view(build::kSiteOrigin).size());
  }
  EXPECT_EQ(others.find("http:"), std::string::npos);
}

TEST(ShellConfigurationTest, OnlyMainHasAGrant) {
  auto grants = page_permissions();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_THAT(grants[0].windows, ::testing::ElementsAre("main"));
  // The order is free but the set is exact: one permission more or less fails.
  EXPECT_THAT(grants[0].allowed,
              ::testing::UnorderedElementsAre("window:minimize", "window:maximize", "window:unmaximize",
                                              "window:toggle_maximize", "window:close", "window:start_dragging",
                                              "window:is_visible", "window:is_maximized", "window:is_focused",
                                              "event:listen", "event:unlisten", "event:emit", "dialog:open"));
  EXPECT_THAT(grants[0].denied, ::testing::ElementsAre("webview:internal_toggle_devtools"));
}

TEST(WindowIconTest, RoundedSquareWithTheMark) {
  auto icon = brand_icon_rgba(32);
  // 32 by 32 pixels with four bytes each.
  ASSERT_EQ(icon.size(), 4096u);
  // Rows follow one another from the top and alpha is the fourth byte of a pixel: (16, 3) is at (3
  // * 32 + 16) * 4 + 3 = 451.
  auto alpha = [&](int x, int y) { return icon[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);    // rounded corner
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 3), 255);  // inside the square
  // The "V" is drawn in the mark colour at its bottom point, the square's colour away from it.
  const auto* point = &icon[(23 * 32 + 16) * 4];
  const auto* field = &icon[(4 * 32 + 16) * 4];
  // Only the first channel, red, is compared; it is high in the mark and low in the square.
  EXPECT_GT(point[0], 200);
  EXPECT_LT(field[0], 80);
  // Both outlines stay smooth: pixels they cross are partly covered.
  bool partly_square = false, partly_mark = false;
  for (int i = 0; i < 32 * 32; ++i) {
    const auto* p = &icon[i * 4];
    partly_square |= p[3] > 0 && p[3] < 255;
    // Counts opaque pixels whose red lies clearly between the two colours. With 79 for the square
    // and 201 for the mark, that would be 100 to 180, so small differences within either colour do
    // not count as a smooth edge.
    partly_mark |= p[3] == 255 && p[0] > field[0] + 20 && p[0] < point[0] - 20;
  }
  EXPECT_TRUE(partly_square);
  EXPECT_TRUE(partly_mark);
}

}  // namespace
}  // namespace vm::app
