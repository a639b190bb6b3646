// The player's main road in the real window against the fake service on the
// two API bases this build was made with: sign in through the one-time-code
// step, press play, watch Java and the demo pack download and the game
// start, read the game's lines in the console, stop the game. A fake chat
// client listens in the launcher's runtime folder from before the start and
// records the presence: the launcher, the game, the launcher again. A launch
// whose session renewal meets an outage keeps the player signed in; one the
// service refuses returns to the sign-in screen. Screenshots of
// the sign-in screen, the play page mid-download and the console are kept in
// test-artifacts/.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/fake_chat_client.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "devservice/launch_routes.hpp"
#include "devservice/packs_routes.hpp"
#include "devservice/social_routes.hpp"
#include "devservice/totp.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "support/answer_gate.hpp"
#include "support/file_modes.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using devservice::DevService;
using devservice::Side;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Pair;

// The page's own texts (Ukrainian, the language chosen below).
constexpr const char* kUkrainian = "Українська";
constexpr const char* kPlay = "ГРАТИ";
constexpr const char* kOpenConsole = "Консоль";
constexpr const char* kConsoleTitle = "Консоль гри";
constexpr const char* kStopGame = "Зупинити гру";
constexpr const char* kJavaInstalled = "Java встановлена.";
constexpr const char* kFilesOk = "Всі файли актуальні.";
constexpr const char* kGameStarted = "Гра запущена!";
constexpr const char* kGameStopped = "Гра завершена.";
constexpr const char* kNetworkFailure = "Проблема з мережею. Перевірте підключення та спробуйте ще раз.";

// A player with a one-time code and no skin of their own.
constexpr const char* kUsername = "road-tester";
constexpr const char* kPassword = "road-pass";

// The file held back so the play page can be seen mid-download.
constexpr const char* kHeldFileId = "demo-game";

// Java and the pack come over loopback, but a loaded 2-core machine may take
// its time over them.
constexpr auto kDownloadTimeout = std::chrono::seconds(150);

using FileGate = vm::test::AnswerGate;

// The pack-file route again, but the held file waits at the gate first. (The
// demo pack's files need no token, so the route's token check is left out.)
void hold_pack_file(DevService& service, std::shared_ptr<FileGate> gate, std::string held_file_id) {
  service.route("GET", "/pack-files/{pack_id}/{file_id}",
                [&service, gate, held = std::move(held_file_id)](const devservice::Request& request) {
                  const std::string& file_id = request.params.at("file_id");
                  if (file_id == held) gate->wait_open(std::chrono::minutes(3));
                  auto file = service.state<devservice::PacksState>().file(request.params.at("pack_id"), file_id);
                  if (!file) return devservice::Reply::detail(404, "File not found");
                  return devservice::Reply::text(200, "application/octet-stream", file->content);
                });
}

// A script body: the messages of the launch log strip when `test` holds for
// them, or the launch error banner's text as {launchError}.
std::string on_launch_log(const std::string& test) {
  return fmt::format(R"JS(
    const banner = document.querySelector('[data-testid="launch-error"]');
    if (banner) return {{ launchError: banner.textContent }};
    const log = Array.from(document.querySelectorAll('[data-testid="launch-log"] > div'),
      (row) => (row.lastElementChild?.textContent ?? "").trim());
    const label = document.querySelector('[data-testid="progress-label"]')?.textContent ?? "";
    return ({}) ? {{ log, label }} : null;
  )JS",
                     test);
}

std::vector<std::string> messages(const Json& answer) { return answer.at("log").get<std::vector<std::string>>(); }

// The screenshot is the whole 900 x 600 window and not one flat colour.
void expect_window_picture(const std::string& png, const std::string& name) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = decoded && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  ASSERT_NE(image, nullptr) << name << ": not a PNG";
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  EXPECT_EQ(width, 900) << name;
  EXPECT_EQ(height, 600) << name;
  std::map<std::uint32_t, long> colours;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      ++colours[(p[0] << 16) | (p[1] << 8) | p[2]];
    }
  }
  long most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  EXPECT_GT(static_cast<long>(width) * height - most, 5000) << name << ": nearly one colour";
  g_object_unref(loader);
}

// The launcher's child that runs a Java from below `root` (the downloaded runtime).
pid_t java_child_of(pid_t launcher, const fs::path& root) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (parent_of(pid) != launcher) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.filename() == "java" && exe.string().rfind(root.string(), 0) == 0) return pid;
  }
  return -1;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The activity frames the fake chat client got, as JSON, in order.
std::vector<Json> activities(const devservice::FakeChatClient& chat) {
  std::vector<Json> out;
  for (const auto& frame : chat.frames()) {
    if (frame.opcode == 1) out.push_back(Json::parse(frame.payload));
  }
  return out;
}

bool has_activity(const devservice::FakeChatClient& chat, std::size_t index, const std::string& state) {
  auto all = activities(chat);
  return all.size() > index && all[index]["args"]["activity"]["state"] == state;
}

class MainRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(devservice::put_demo_pack(service_));
    service_.auth().add_account(devservice::Account{kUsername, kPassword, std::string(devservice::kDemoTotpSecret),
                                                    "u-2001", "5a0e1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b",
                                                    "road@vornmarch.test", true, "user", false, std::nullopt});
    hold_pack_file(service_, gate_, kHeldFileId);
    auto started = service_.start(47801, 47802);
    ASSERT_TRUE(started) << "the fake service needs ports 47801 and 47802: " << started.error();
    // The launcher knows only the bases it was built with.
    ASSERT_EQ(service_.base(Side::Primary), VM_API_BASE_PRIMARY);
    ASSERT_EQ(service_.base(Side::Mirror), VM_API_BASE_MIRROR);
    started_after_ = unix_now();
    session_ = std::make_unique<LauncherSession>(
        [this](const fs::path& runtime_dir) { chat_ = std::make_unique<devservice::FakeChatClient>(runtime_dir); });
    ASSERT_GT(session_->launcher_pid(), 0) << session_->log();
    actions_ = std::make_unique<PageActions>(session_->driver());
  }

  void TearDown() override {
    // A held download must not keep the service's threads when it stops.
    gate_->open();
    if (HasFailure() && session_) std::cerr << "--- driver and launcher output ---\n" << session_->log() << "\n";
    actions_.reset();
    session_.reset();
    chat_.reset();
    // The game runs in a session of its own and would outlive a test that
    // failed before stopping it.
    if (game_fd_ >= 0) {
      syscall(SYS_pidfd_send_signal, game_fd_, SIGKILL, nullptr, 0);
      close(game_fd_);
    }
    service_.stop();
  }

  WebDriverClient& driver() { return session_->driver(); }
  PageActions& page() { return *actions_; }

  // A first run's road in: the Ukrainian language, then the sign-in form
  // filled in and sent.
  void sign_in_as(const std::string& user, const std::string& password) {
    page().press("the Ukrainian language choice", element_with_text("button", kUkrainian));
    page().type("the user name field", "return document.querySelector('#username');", user);
    page().type("the password field", "return document.querySelector('#password');", password);
    page().press("the sign-in button", "return document.querySelector('button[type=submit]');");
  }

  // Signed in: from the dashboard to the demo pack on the play page.
  void open_the_play_page() {
    page().wait_until("the dashboard", R"JS(return document.querySelector(
        'nav button[aria-current="page"][aria-label="Огляд"]');)JS");
    page().press("the play page's entry", R"JS(return document.querySelector('nav button[aria-label="Грати"]');)JS");
    page().wait_until("the demo pack on the play page",
                      element_with_text("[data-testid='pack-detail'] h2", "Vornmarch Demo"));
  }

  // Waits on the launch log; a launch error ends the test with its text.
  Json wait_on_road(const std::string& what, const std::string& test,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    Json answer;
    try {
      answer = page().wait_until(what, on_launch_log(test), timeout);
    } catch (const std::runtime_error& timed_out) {
      ADD_FAILURE() << timed_out.what() << "\nthe play page now: " << driver().execute(on_launch_log("true")).dump();
      throw;
    }
    if (answer.contains("launchError")) {
      ADD_FAILURE() << "the launch failed while waiting for " << what << ": " << answer["launchError"];
      throw std::runtime_error("launch failed");
    }
    return answer;
  }

  std::string keep(const std::string& name) {
    std::string png = page().keep_screenshot(fs::path(VM_TEST_ARTIFACTS_DIR) / ("e2e-main-road-" + name + ".png"));
    expect_window_picture(png, name);
    return png;
  }

  DevService service_;
  std::shared_ptr<FileGate> gate_ = std::make_shared<FileGate>();
  std::unique_ptr<LauncherSession> session_;
  std::unique_ptr<PageActions> actions_;
  std::unique_ptr<devservice::FakeChatClient> chat_;
  std::int64_t started_after_ = 0;
  int game_fd_ = -1;  // pidfd of the started game
};

TEST_F(MainRoadTest, SignInPlayWatchTheConsoleAndStop) {
  // The launch log strip is a stored choice of the player; it is switched on
  // before the page starts, so the load below begins with it.
  page().wait_until("the page to load", "return document.readyState === 'complete';");
  driver().execute("localStorage.setItem('show_download_log', 'true');");
  driver().navigate(driver().current_url());

  // The launcher's presence from its start: the handshake with the build's
  // application id, then "In Launcher" with the launcher's start time.
  ASSERT_TRUE(chat_->wait_for([](const auto& chat) { return has_activity(chat, 0, "In Launcher"); }));
  const auto frames = chat_->frames();
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, fmt::format(R"({{"client_id":"{}","v":1}})", VM_DISCORD_APP_ID));
  const Json launcher = activities(*chat_)[0];
  const std::int64_t launcher_start = launcher["args"]["activity"]["timestamps"]["start"];
  EXPECT_EQ(launcher["args"]["activity"]["details"], "Vornmarch");
  EXPECT_EQ(launcher["args"]["pid"], session_->launcher_pid());
  EXPECT_GE(launcher_start, started_after_);
  EXPECT_LE(launcher_start, unix_now());

  // A first run: the language comes first, then the sign-in screen.
  page().press("the Ukrainian language choice", element_with_text("button", kUkrainian));
  page().wait_until("the sign-in form", "return document.querySelector('#username') && document.querySelector('#password');");
  keep("1-sign-in");

  page().type("the user name field", "return document.querySelector('#username');", kUsername);
  page().type("the password field", "return document.querySelector('#password');", kPassword);
  page().press("the sign-in button", "return document.querySelector('button[type=submit]');");
  // The service asks for the one-time code; the page opens its step.
  ASSERT_TRUE(service_.wait_for("POST", "/auth/login", 1, std::chrono::seconds(30)));
  auto code = devservice::totp_code(devservice::kDemoTotpSecret, service_.now());
  ASSERT_TRUE(code);
  page().type("the one-time-code field", "return document.querySelector('#totp');", *code);
  page().press("the sign-in button", "return document.querySelector('button[type=submit]');");
  ASSERT_TRUE(service_.wait_for("POST", "/auth/login", 2, std::chrono::seconds(30)));
  const auto logins = service_.requests("POST", "/auth/login");
  EXPECT_FALSE(logins[0].json()->contains("totp_code")) << logins[0].body;
  EXPECT_EQ(logins[1].json()->value("totp_code", ""), *code) << logins[1].body;

  // Signed in, the player lands on the dashboard; the demo pack is on the play page.
  open_the_play_page();
  const std::int64_t play_pressed = unix_now();
  page().press("play", element_with_text("[data-testid='pack-detail'] button", kPlay));

  // A fresh home has no Java: it comes from the service, then the pack's
  // files, all but the held game jar.
  Json during = wait_on_road("Java and all pack files but the held one",
                             R"JS(log.includes("✔ authlib-injector.jar") && log.includes("✔ options.txt") &&
                                log.includes("↓ versions/vornmarch-demo/vornmarch-demo-game.jar") &&
                                /^[0-9]+ \/ 3$/.test(label))JS",
                             kDownloadTimeout);
  EXPECT_THAT(messages(during), Contains(kJavaInstalled));
  EXPECT_THAT(messages(during), ::testing::Not(Contains(kFilesOk)));
  // The page hears "downloading" as the request leaves, not when it arrives.
  EXPECT_TRUE(service_.wait_for("GET", devservice::pack_file_path(devservice::kDemoPackId, kHeldFileId), 1));
  keep("2-download");
  gate_->open();

  wait_on_road("the game to start", fmt::format("log.includes({})", Json(kGameStarted).dump()));
  const pid_t game = java_child_of(session_->launcher_pid(), fs::canonical(session_->home()));
  ASSERT_GT(game, 0) << "no Java of the downloaded runtime runs under the launcher";
  game_fd_ = static_cast<int>(syscall(SYS_pidfd_open, game, 0));
  ASSERT_GE(game_fd_, 0);
  // The game's presence: the pack's name, the game's start, still the launcher's pid.
  ASSERT_TRUE(chat_->wait_for([](const auto& chat) { return has_activity(chat, 1, "Playing Minecraft"); }));
  const Json playing = activities(*chat_)[1];
  EXPECT_EQ(playing["args"]["activity"]["details"], "Vornmarch Demo");
  EXPECT_GE(playing["args"]["activity"]["timestamps"]["start"].get<std::int64_t>(), play_pressed);
  EXPECT_EQ(playing["args"]["pid"], session_->launcher_pid());

  page().press("the console button", element_with_text("[data-testid='pack-detail'] button", kOpenConsole));
  const std::string dialog = fmt::format("[role='dialog'][aria-label={}]", Json(kConsoleTitle).dump());
  // Both of the game's streams, in whatever order the two pipes deliver them.
  Json lines = page().wait_until("the game's lines in the console", fmt::format(R"JS(
    const rows = Array.from(document.querySelectorAll({} + " [data-stream]"),
      (row) => [row.getAttribute("data-stream"), row.children[1].textContent]);
    const texts = rows.map(([, text]) => text);
    return ["demo-game: running until stopped", "demo-game: stderr line 1", "demo-game: stderr line 2"]
      .every((line) => texts.includes(line)) ? rows : null;
  )JS",
                                                                                Json(dialog).dump()));
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : lines) rows.emplace_back(row[0], row[1]);
  EXPECT_THAT(rows, Contains(Pair("stdout", "demo-game: running until stopped")));
  EXPECT_THAT(rows, Contains(Pair("stderr", "demo-game: stderr line 1")));
  EXPECT_THAT(rows, Contains(Pair("stderr", "demo-game: stderr line 2")));
  // The game got the player and the launch proof the service granted.
  EXPECT_THAT(rows, Contains(Pair("stdout", EndsWith(std::string("]=") + kUsername))));
  const auto proofs = service_.state<devservice::LaunchState>().launch_proofs();
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].username, kUsername);
  EXPECT_EQ(proofs[0].pack_id, devservice::kDemoPackId);
  EXPECT_THAT(rows, Contains(Pair("stdout", "demo-game: vornmarch.launch_proof=" + proofs[0].launch_proof)));
  keep("3-console");

  page().press("stop", element_with_text(dialog + " footer button", kStopGame));
  Json stopped = wait_on_road("the game to end", fmt::format("log.includes({})", Json(kGameStopped).dump()));
  EXPECT_THAT(messages(stopped), Contains(kFilesOk));
  pollfd ended{game_fd_, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 10'000), 1) << "the game process is still running";
  // The launcher's presence again, with the launcher's own start time.
  ASSERT_TRUE(chat_->wait_for([](const auto& chat) { return has_activity(chat, 2, "In Launcher"); }));
  EXPECT_EQ(activities(*chat_)[2]["args"]["activity"]["timestamps"]["start"], launcher_start);
  EXPECT_EQ(chat_->connections(), 1);
  // Play is offered again.
  page().wait_until("play again", element_with_text("[data-testid='pack-detail'] button:not([disabled])", kPlay));

  // What the launcher keeps is the player's alone: its files 0600 (programs
  // 0700) in 0700 folders; WebKit's storage and HSTS list, with modes of
  // their own, lie inside the two private folders.
  const fs::path data = session_->home() / ".local/share/vornmarch";
  EXPECT_EQ(test::mode_of(data), 0700u);
  EXPECT_EQ(test::mode_of(session_->home() / ".cache/vornmarch"), 0700u);
  EXPECT_EQ(test::mode_of(data / "settings.json"), 0600u);
  for (const char* own : {"instances", "java"}) EXPECT_EQ(test::open_to_others(data / own), std::vector<std::string>{});
}

// The administrator's optional files: the play page's log shows what the
// backend sent in the order it sent it, the files before the launch's own
// lines, as a command's answer never overtakes the events its work sent.
TEST_F(MainRoadTest, TheAdministratorsOptionalFilesAreLoggedInTheOrderTheBackendSentThem) {
  gate_->open();
  page().wait_until("the page to load", "return document.readyState === 'complete';");
  driver().execute("localStorage.setItem('show_download_log', 'true');");
  driver().navigate(driver().current_url());
  sign_in_as("admin", "admin-pass");
  open_the_play_page();

  page().press("the pack's settings", "return document.querySelector(\"[data-testid='pack-row'] button[aria-expanded]\");");
  // Ticked one after the other, each once its box shows ticked (the panel
  // still opens meanwhile, so the boxes are clicked where they are, not where
  // a pointer would find them mid-motion).
  const std::string boxes = "document.querySelectorAll(\"[data-testid='optional-mods'] input[type=checkbox]\")";
  page().wait_until("the two optional files", fmt::format("return {}.length === 2;", boxes));
  for (int box = 0; box < 2; ++box) {
    driver().execute(fmt::format("{}[{}].click();", boxes, box));
    page().wait_until("an optional file chosen", fmt::format("return {}[{}].checked;", boxes, box));
  }
  page().wait_until("both optional files chosen",
                    "return document.querySelector(\"[data-testid='optional-mods-count']\")?.textContent === '2/2';");
  page().press("play", element_with_text("[data-testid='pack-detail'] button", kPlay));

  constexpr const char* kLaunchingGame = "Запускаю Minecraft…";
  Json started = wait_on_road("the game to start", fmt::format("log.includes({})", Json(kGameStarted).dump()),
                              kDownloadTimeout);
  const auto log = messages(started);
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  const auto files_ok = at(kFilesOk), launching = at(kLaunchingGame);
  ASSERT_LT(files_ok, static_cast<long>(log.size())) << ::testing::PrintToString(log);
  EXPECT_LT(files_ok, launching) << ::testing::PrintToString(log);
  long file_lines = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("✔ ", 0) != 0 && log[i].rfind("↓ ", 0) != 0) continue;
    ++file_lines;
    EXPECT_LT(static_cast<long>(i), files_ok) << "a file line after the launch's own: " << ::testing::PrintToString(log);
  }
  for (const char* optional : {"config/debug-hud.toml", "saves/test-world/level.txt"}) {
    EXPECT_LT(at(std::string("✔ ") + optional), files_ok) << ::testing::PrintToString(log);
  }
  EXPECT_GE(file_lines, 4) << ::testing::PrintToString(log);

  const pid_t game = java_child_of(session_->launcher_pid(), fs::canonical(session_->home()));
  ASSERT_GT(game, 0);
  game_fd_ = static_cast<int>(syscall(SYS_pidfd_open, game, 0));
}

TEST_F(MainRoadTest, AForgottenSessionTakesThePlayPressBackToSignIn) {
  gate_->open();
  service_.auth().add_account(devservice::Account{"lost-session", "lost-pass", std::nullopt, "u-2002",
                                                  "6b1f2c3d-4e5f-4061-9b7c-8d9e0f1a2b3c", "lost@vornmarch.test",
                                                  true, "user", false, std::nullopt});
  sign_in_as("lost-session", "lost-pass");

  // Signed in, the player lands on the dashboard and goes to the play page.
  open_the_play_page();

  service_.auth().forget_sessions();
  page().press("play", element_with_text("[data-testid='pack-detail'] button", kPlay));
  // The launch renews the session before the game starts; the service refuses.
  // (The play page fades out with the launch's error on it.)
  try {
    page().wait_until("the sign-in screen", "return document.querySelector('#username') && !document.querySelector('nav');",
                      kDownloadTimeout);
  } catch (const std::runtime_error& timed_out) {
    FAIL() << timed_out.what() << "\nthe launch error: "
           << driver().execute("return document.querySelector('[data-testid=\"launch-error\"]')?.textContent ?? null;").dump();
  }
  EXPECT_GE(service_.count("POST", "/auth/refresh"), 1u);
  keep("session-gone-sign-in");
}

TEST_F(MainRoadTest, AnOutageAtTheLaunchKeepsThePlayerSignedInAndARefusalSignsOut) {
  gate_->open();
  service_.auth().add_account(devservice::Account{"outage-player", "outage-pass", std::nullopt, "u-2003",
                                                  "7c2a3d4e-5f60-4172-8c8d-9e0f1a2b3c4d", "outage@vornmarch.test",
                                                  true, "user", false, std::nullopt});
  sign_in_as("outage-player", "outage-pass");
  open_the_play_page();

  // The service is down for renewals, on both bases: the launch fails on the
  // network, the player stays signed in and reads it as a network failure.
  const struct {
    const char* name;
    devservice::Reply reply;
  } outages[] = {
      {"dropped", devservice::Reply::drop()},
      {"503", devservice::Reply::detail(503, "Service Unavailable")},
  };
  for (const auto& outage : outages) {
    SCOPED_TRACE(outage.name);
    service_.clear_scripts();
    service_.script("POST", "/auth/refresh", outage.reply, DevService::kAlways);
    const std::size_t refreshes = service_.count("POST", "/auth/refresh");
    page().press("play", element_with_text("[data-testid='pack-detail'] button:not([disabled])", kPlay));
    ASSERT_TRUE(service_.wait_for("POST", "/auth/refresh", refreshes + 1, kDownloadTimeout));
    // The launch has failed once play is offered again.
    page().wait_until("the launch to end", element_with_text("[data-testid='pack-detail'] button:not([disabled])", kPlay),
                      kDownloadTimeout);
    // Once every motion has settled the player is still on the play page, with the network failure.
    keep(std::string("outage-stays-") + outage.name);
    const Json shown = driver().execute(R"JS(return {
        signIn: !!document.querySelector('#username'),
        nav: !!document.querySelector('nav'),
        error: document.querySelector('[data-testid="launch-error"]')?.textContent ?? null };)JS");
    EXPECT_FALSE(shown["signIn"].get<bool>()) << shown.dump();
    EXPECT_TRUE(shown["nav"].get<bool>()) << shown.dump();
    EXPECT_EQ(shown["error"], std::string(kNetworkFailure)) << shown.dump();
    EXPECT_EQ(service_.count("POST", "/auth/logout"), 0u);
  }

  // Then the service refuses the session: the next launch's check finds
  // nobody signed in, and the page leaves for the sign-in screen.
  service_.clear_scripts();
  service_.auth().forget_sessions();
  const std::size_t refreshes_before = service_.count("POST", "/auth/refresh");
  page().press("play again", element_with_text("[data-testid='pack-detail'] button:not([disabled])", kPlay));
  try {
    page().wait_until("the sign-in screen", "return document.querySelector('#username') && !document.querySelector('nav');",
                      kDownloadTimeout);
  } catch (const std::runtime_error& timed_out) {
    FAIL() << timed_out.what() << "\nthe launch error: "
           << driver().execute("return document.querySelector('[data-testid=\"launch-error\"]')?.textContent ?? null;").dump();
  }
  EXPECT_GT(service_.count("POST", "/auth/refresh"), refreshes_before);
  EXPECT_EQ(service_.count("POST", "/auth/logout"), 0u);
  keep("refusal-sign-in");
}

// A friend record as the service sends it.
Json friend_json(const std::string& name, bool online, bool playing, const std::string& pack) {
  Json user = {{"uuid", "uuid-" + name}, {"username", name}, {"skin_url", nullptr},
               {"cape_url", nullptr}, {"privilege", "none"}, {"role", "user"}};
  return {{"user", user}, {"is_online", online}, {"is_playing", playing},
          {"pack_name", pack.empty() ? Json(nullptr) : Json(pack)}, {"pack_id", nullptr}};
}

TEST_F(MainRoadTest, DashboardFriendsAndBellShowTheServiceData) {
  gate_->open();
  constexpr const char* kPlayer = "social-tester";
  service_.auth().add_account(devservice::Account{kPlayer, "social-pass", std::nullopt, "u-2003",
                                                  "7c2a3d4e-5f60-4172-8c8d-9e0f1a2b3c4d", "social@vornmarch.test",
                                                  true, "user", false, std::nullopt});
  auto& social = service_.state<devservice::SocialState>();
  social.set_friends(kPlayer, Json::array({friend_json("Zed", false, false, ""),
                                           friend_json("Mira", true, true, "Vornmarch Demo"),
                                           friend_json("Oleh", true, false, "")}));
  social.set_news(Json::array({{{"id", "n1"}, {"title", "Season four"}, {"content", "<p>Opens <b>Friday</b></p>"},
                                {"image_url", nullptr}, {"created_at", "2026-03-01T12:00:00Z"}}}));
  social.set_daily_minutes(kPlayer, {135, 0, 45, 0, 0, 0, 0});
  social.set_notifications(
      kPlayer, Json::array({{{"id", "a1"}, {"type", "friend_request"}, {"title", "Mira"}, {"body", nullptr},
                             {"reference_id", nullptr}, {"is_read", false}, {"created_at", "2026-03-01T12:00:00Z"}},
                            {{"id", "a2"}, {"type", "news_posted"}, {"title", "Season four"}, {"body", nullptr},
                             {"reference_id", nullptr}, {"is_read", false}, {"created_at", "2026-03-01T12:00:00Z"}}}));

  sign_in_as(kPlayer, "social-pass");

  // The landing view shows the service's friends playing, news and week.
  Json shown = page().wait_until("the dashboard with the service's data", R"JS(
      const friends = Array.from(document.querySelectorAll('[data-testid="friend-playing"]'), (card) => card.textContent);
      const news = Array.from(document.querySelectorAll('[data-testid="news-text"]'), (text) => text.textContent);
      const labels = Array.from(document.querySelectorAll('[data-testid="week-label"]'), (label) => label.textContent);
      const quick = document.querySelector('[data-testid="quick-play"]')?.textContent ?? "";
      return friends.length && news.length && quick ? { friends, news, labels, quick,
        total: document.querySelector('[data-testid="week-total"]').textContent } : null;)JS");
  EXPECT_EQ(shown["friends"], Json::array({"MMiraГрає: Vornmarch Demo"})) << shown.dump();
  EXPECT_EQ(shown["news"], Json::array({"Opens Friday"}));
  EXPECT_EQ(shown["labels"], Json::array({"2h15m", "", "45m", "", "", "", ""}));
  EXPECT_EQ(shown["total"], "Всього: 3 год 0 хв");
  EXPECT_THAT(shown["quick"].get<std::string>(), ::testing::HasSubstr("Vornmarch Demo"));
  // The bell shows the seeded unread count.
  page().wait_until("the unread badge", element_with_text("[data-testid='bell-badge']", "2"));
  keep("social-dashboard");

  // Quick play selects its pack on the play page.
  page().press("quick play", "return document.querySelector('[data-testid=\"quick-play\"]');");
  page().wait_until("the play page with the quick-played pack", R"JS(
      return document.querySelector('nav button[aria-current="page"][aria-label="Грати"]') &&
        Array.from(document.querySelectorAll("[data-testid='pack-detail'] h2")).some((h) => h.textContent.includes("Vornmarch Demo"));)JS");

  // The bell lists the items; marking all read tells the service so and the badge goes.
  page().press("the bell", "return document.querySelector('[data-testid=\"bell\"]');");
  page().wait_until("both notifications", R"JS(
      return document.querySelectorAll('[data-testid="notification"]').length === 2;)JS");
  keep("social-bell");
  page().press("mark all read", "return document.querySelector('[data-testid=\"mark-all-read\"]');");
  ASSERT_TRUE(service_.wait_for("POST", "/notifications/mark-read", 1, std::chrono::seconds(30)));
  EXPECT_EQ(*service_.requests("POST", "/notifications/mark-read")[0].json(), Json({{"all", true}}));
  page().wait_until("no badge", "return !document.querySelector('[data-testid=\"bell-badge\"]');");
  EXPECT_EQ(service_.count("GET", "/notifications/"), 1u);

  // The friends view lists online before offline.
  page().press("outside the popover", "return document.querySelector('main');");
  page().press("the friends entry", R"JS(return document.querySelector('nav button[aria-label="Друзі"]');)JS");
  Json rows = page().wait_until("the friends list", R"JS(
      const rows = Array.from(document.querySelectorAll('[data-testid="friend-row"]'), (row) => row.querySelector('.truncate').textContent);
      return rows.length === 3 ? rows : null;)JS");
  EXPECT_EQ(rows, Json::array({"Mira", "Oleh", "Zed"}));
  keep("social-friends");
}

}  // namespace
}  // namespace vm::e2e
