// The play page's server status in the real window: the demo pack's server
// is a game-server peer on loopback; the page shows it online with the
// peer's player counts, and offline at its next poll once the peer falls
// silent. The page's poll is seen at the peer, which records each handshake.
// Screenshots of both states are kept in test-artifacts/.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "devservice/ping_peer.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using devservice::DevService;
using devservice::PingReply;
using devservice::Side;
using namespace std::chrono_literals;

constexpr const char* kUkrainian = "Українська";
constexpr const char* kOffline = "Офлайн";
constexpr const char* kMotd = "Ласкаво просимо на сервер Vornmarch";

// The detail panel's status dot and players tile.
constexpr const char* kStatusBody = R"JS(
  const detail = document.querySelector("[data-testid='pack-detail']");
  const dot = detail?.querySelector("[data-testid='detail-status-dot']");
  if (!dot) return null;
  const players = Array.from(detail.querySelectorAll(".steel-slot"), (tile) => tile.textContent);
  return { online: dot.getAttribute("data-online"), tiles: players };
)JS";

class ServerStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.start("127.0.0.1"));
    peer_.set_reply(PingReply::status(7, 50, kMotd));
    ASSERT_TRUE(devservice::put_demo_pack(service_, {"127.0.0.1", peer_.port()}));
    auto started = service_.start(47801, 47802);
    ASSERT_TRUE(started) << "the fake service needs ports 47801 and 47802: " << started.error();
    ASSERT_EQ(service_.base(Side::Primary), VM_API_BASE_PRIMARY);
    ASSERT_EQ(service_.base(Side::Mirror), VM_API_BASE_MIRROR);
    session_ = std::make_unique<LauncherSession>();
    actions_ = std::make_unique<PageActions>(session_->driver());
  }

  void TearDown() override {
    if (HasFailure() && session_) std::cerr << "--- driver and launcher output ---\n" << session_->log() << "\n";
    actions_.reset();
    session_.reset();
    service_.stop();
    peer_.stop();
  }

  PageActions& page() { return *actions_; }
  WebDriverClient& driver() { return session_->driver(); }

  // Waits until the detail panel shows `online` ("true"/"false") with a tile holding `tile_text`.
  Json wait_for_status(const std::string& what, const std::string& online, const std::string& tile_text,
                       std::chrono::milliseconds timeout) {
    return page().wait_until(what, fmt::format(R"JS(
      const status = (() => {{ {} }})();
      return status && status.online === {} && status.tiles.some((t) => t.includes({})) ? status : null;
    )JS",
                                               kStatusBody, Json(online).dump(), Json(tile_text).dump()),
                             timeout);
  }

  void keep(const std::string& name) {
    page().keep_screenshot(fs::path(VM_TEST_ARTIFACTS_DIR) / ("e2e-server-status-" + name + ".png"));
  }

  devservice::PingPeer peer_;
  DevService service_;
  std::unique_ptr<LauncherSession> session_;
  std::unique_ptr<PageActions> actions_;
};

TEST_F(ServerStatusTest, OnlineWithThePeersCountsThenOfflineAtTheNextPoll) {
  page().press("the Ukrainian language choice", element_with_text("button", kUkrainian));
  page().type("the user name field", "return document.querySelector('#username');", "player");
  page().type("the password field", "return document.querySelector('#password');", "player-pass");
  page().press("the sign-in button", "return document.querySelector('button[type=submit]');");
  // The player lands on the dashboard; the play page pings while it is shown.
  page().press("the play page's entry", R"JS(return document.querySelector('nav button[aria-label="Грати"]');)JS");

  wait_for_status("the demo server online with the peer's counts", "true", "7/50", 60s);
  keep("1-online");
  // The page pinged the address and port the pack names.
  ASSERT_GE(peer_.handshake_count(), 1u);
  const auto first = peer_.handshakes().front();
  EXPECT_EQ(first.address, "127.0.0.1");
  EXPECT_EQ(first.port, peer_.port());
  EXPECT_EQ(first.protocol, 767);

  // The message of the day reaches the page through the same command (the
  // play page itself shows only the counts).
  Json answer = driver().execute_async(R"JS(
    const [port, done] = arguments;
    window.__VORN__.invoke("ping_server", { address: "127.0.0.1", port }).then(done, (e) => done({ error: String(e) }));
  )JS",
                                       Json::array({peer_.port()}));
  EXPECT_EQ(answer, Json({{"online", true}, {"players_online", 7}, {"players_max", 50}, {"motd", kMotd}}));

  // Silence from now on; the next handshake is the page's next poll.
  peer_.set_reply(PingReply::silent());
  const std::size_t seen = peer_.handshake_count();
  ASSERT_TRUE(peer_.wait_for_handshakes(seen + 1, 75s)) << "the play page did not poll again";
  // That poll waits out the receive time-out, then the page shows offline.
  Json offline = wait_for_status("the demo server offline", "false", kOffline, 30s);
  keep("2-offline");
  EXPECT_EQ(offline["online"], "false");
}

}  // namespace
}  // namespace vm::e2e
