// The real launcher on an Xvfb display of its own, driven through WebKitWebDriver: the window,
// the rendered page, the page channel, the asset fallback, the security
// policy and the permission table.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/launcher_session.hpp"
#include "e2e/x11_windows.hpp"
#include "support/private_display.hpp"

namespace vm::e2e {
namespace {

using ::testing::HasSubstr;

// Waits until the document has loaded and painted twice.
constexpr const char* kLoadedScript = R"JS(
  const done = arguments[arguments.length - 1];
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(document.readyState)));
  if (document.readyState === "complete") painted();
  else window.addEventListener("load", painted, { once: true });
)JS";

// A plain HTTP listener on loopback that answers every request with "ok",
// readable from any origin, and counts the connections it took.
class LoopbackAnswerer {
 public:
  // Port 0: one of the kernel's pick. Answers nothing when the port cannot
  // be bound (bound() is false).
  explicit LoopbackAnswerer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackAnswerer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return fd_ >= 0; }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ++connections_;
      char request[4096];
      (void)!recv(peer, request, sizeof request, 0);
      static constexpr char kAnswer[] =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
          "Content-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!send(peer, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      close(peer);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LauncherSession>();
    ASSERT_GT(session_->launcher_pid(), 0) << session_->log();
  }
  void TearDown() override {
    if (HasFailure() && session_) std::cerr << "--- driver and launcher output ---\n" << session_->log() << "\n";
    session_.reset();
  }

  Json invoke(const std::string& command, Json args = Json::object()) {
    return invoke_over_channel(session_->driver(), command, std::move(args));
  }
  void wait_loaded() { session_->driver().execute_async(kLoadedScript); }

  // Where the window lies is read from the screen: a display of its own.
  test::PrivateDisplay display_;
  std::unique_ptr<LauncherSession> session_;
};

TEST_F(AppWindowTest, MainWindowIsShownFramelessAndCentredAt900By600) {
  XDisplay display;
  auto window = display.wait_viewable(session_->launcher_pid(), kMainTitle, kWindowTimeout);
  ASSERT_TRUE(window) << "no viewable window titled Vornmarch\n" << session_->log();
  EXPECT_EQ(window->width, 900);
  EXPECT_EQ(window->height, 600);
  EXPECT_TRUE(window->undecorated);
  EXPECT_EQ(window->x, (display.screen_width() - 900) / 2);
  EXPECT_EQ(window->y, (display.screen_height() - 600) / 2);
  // The only window the configuration opens.
  Json rect = session_->driver().window_rect();
  EXPECT_EQ(rect["width"], 900);
  EXPECT_EQ(rect["height"], 600);
}

TEST_F(AppWindowTest, PageIsRendered) {
  XDisplay display;
  ASSERT_TRUE(display.wait_viewable(session_->launcher_pid(), kMainTitle, kWindowTimeout));
  wait_loaded();
  // A screenshot waits for the view's next presentation; a page at rest
  // presents nothing, so a nearly invisible pixel keeps it painting.
  session_->driver().execute(R"JS(
    const tick = document.createElement("div");
    tick.id = "e2e-repaint-tick";
    tick.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;background:#000;";
    document.body.appendChild(tick);
    let n = 0;
    window.__e2eTick = setInterval(() => { tick.style.opacity = n++ % 2 ? "0.01" : "0.02"; }, 16);
  )JS");
  std::string png = session_->driver().screenshot_png();
  session_->driver().execute("clearInterval(window.__e2eTick); document.getElementById('e2e-repaint-tick').remove();");

  const std::filesystem::path artifacts = VM_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(artifacts);
  std::ofstream(artifacts / "e2e-app-main-window.png", std::ios::binary) << png;

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(image, nullptr);
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 600);
  // Not blank: something besides the most common colour covers a visible part.
  std::map<std::uint32_t, long> colours;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      ++colours[(p[0] << 16) | (p[1] << 8) | p[2]];
    }
  }
  long most = 0;
  for (auto& [colour, count] : colours) most = std::max(most, count);
  EXPECT_GT(colours.size(), 1u);
  EXPECT_GT(static_cast<long>(width) * height - most, 200) << "screenshot is nearly one colour";
  g_object_unref(loader);
}

TEST_F(AppWindowTest, CommandAnswersThroughTheChannel) {
  wait_loaded();
  EXPECT_EQ(session_->driver().execute("return window.__VORN__.label;"), "main");
  // The stored settings the window starts on come with the channel, as the
  // call answers them, and whether a player is stored (nobody in a fresh
  // home); nothing else does.
  EXPECT_EQ(session_->driver().execute("return window.__VORN__.startAnswers;"),
            Json({{"has_stored_user", false}, {"load_settings", invoke("load_settings")["value"]}}));
  EXPECT_EQ(invoke("get_app_version"), Json({{"ok", true}, {"value", "0.5.4"}}));
  EXPECT_EQ(invoke("save_settings", {{"installDir", "/x"}}),
            Json({{"ok", false},
                  {"error",
                   "invalid args `ramMb` for command `save_settings`: command save_settings missing required key "
                   "ramMb"}}));
  EXPECT_EQ(invoke("Get_app_version"), Json({{"ok", false}, {"error", "Command Get_app_version not found"}}));
  // Settings reach the file in this run's own data folder.
  EXPECT_EQ(invoke("save_settings", {{"ramMb", 3000}}), Json({{"ok", true}, {"value", nullptr}}));
  Json loaded = invoke("load_settings");
  EXPECT_EQ(loaded["value"]["has_settings"], true) << loaded.dump();
  EXPECT_EQ(loaded["value"]["ram_mb"], 3072) << loaded.dump();
  std::ifstream file(session_->home() / ".local/share/vornmarch/settings.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(Json::parse(file)["ram_mb"], 3072);
}

TEST_F(AppWindowTest, CallWithAnotherInvokeKeyIsRefused) {
  wait_loaded();
  Json answer = session_->driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const message = JSON.stringify({ key: "00000000000000000000", cmd: "get_app_version", bytes: false, args: {} });
    window.webkit.messageHandlers.vorn.postMessage(message).then(
      (text) => done({ answered: String(text) }),
      (error) => done({ refused: String(error && error.message ? error.message : error) }));
  )JS");
  std::string text = answer.contains("answered") ? answer["answered"].get<std::string>()
                                                  : answer["refused"].get<std::string>();
  EXPECT_THAT(text, HasSubstr("invalid invoke key"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("0.5.4")));
}

TEST_F(AppWindowTest, UnknownPathAnswersTheEntryDocument) {
  wait_loaded();
  std::string entry_url = session_->driver().current_url();
  const std::string origin = entry_url.substr(0, entry_url.find('/', entry_url.find("://") + 3));
  // The entry's own markup: what the document says before any script changes it.
  auto markup_at = [&](const std::string& path) {
    session_->driver().navigate(origin + path);
    wait_loaded();
    return session_->driver().execute(
        "return {title: document.title, type: document.contentType,"
        " scripts: Array.from(document.querySelectorAll('script[src]'), (s) => s.getAttribute('src'))};");
  };
  const Json entry = markup_at("/index.html");
  ASSERT_EQ(entry["type"], "text/html");
  ASSERT_FALSE(entry["scripts"].empty()) << entry.dump();
  for (const char* path : {"/settings", "/no/such/view", "/assets/missing-file.js"}) {
    EXPECT_EQ(markup_at(path), entry) << path;
  }
}

// The policy refuses every fetch of the page, its own files included; a
// listener on loopback, at any port or at the shell's channel host, never
// hears from it. Each refusal must be the policy's own (its violation event
// names the address), not a failed connection.
TEST_F(AppWindowTest, PageCannotFetchAnything) {
  LoopbackAnswerer any_port(0);
  ASSERT_TRUE(any_port.bound());
  // Port 80 is taken where the test runs outside its own network namespace:
  // then only the policy's refusal is checked there.
  LoopbackAnswerer http_port(80);
  wait_loaded();
  const std::vector<std::string> urls = {fmt::format("http://127.0.0.1:{}/", any_port.port()),
                                         fmt::format("http://localhost:{}/", any_port.port()),
                                         "http://ipc.localhost/", "http://127.0.0.1/"};
  // The script ends when every fetch has settled and each refused one has its
  // violation event; a fetch that fails without one (refused by the network
  // instead of the policy) leaves it waiting until the driver gives up.
  Json answer;
  try {
    answer = session_->driver().execute_async(R"JS(
    const [urls, done] = arguments;
    // By origin: a report may name a cross-origin address by its origin only.
    const origin = (url) => {
      try {
        return new URL(url, location.href).origin;
      } catch {
        return url;
      }
    };
    const refused = new Set();
    let settled = null;
    const finish = () => {
      if (settled && urls.every((url) => refused.has(origin(url)) || settled[url] !== "blocked")) {
        done({ fetched: settled, refused: urls.filter((url) => refused.has(origin(url))) });
      }
    };
    document.addEventListener("securitypolicyviolation", (event) => {
      refused.add(origin(event.blockedURI));
      finish();
    });
    const tries = ["/index.html", ...urls].map((url) =>
      fetch(url).then((reply) => reply.text().then((text) => "read " + text), () => "blocked"));
    Promise.all(tries).then((outcomes) => {
      settled = Object.fromEntries(["/index.html", ...urls].map((url, i) => [url, outcomes[i]]));
      finish();
    });
  )JS", Json::array({urls}));
  } catch (const std::runtime_error& waited) {
    FAIL() << "a fetch failed without the policy's refusal: " << waited.what();
  }
  for (const std::string& url : urls) {
    EXPECT_EQ(answer["fetched"][url], "blocked") << url << ": " << answer.dump();
  }
  EXPECT_EQ(answer["fetched"]["/index.html"], "blocked") << answer.dump();
  EXPECT_EQ(answer["refused"], Json(urls)) << "refused by the policy";
  EXPECT_EQ(any_port.connections(), 0);
  EXPECT_EQ(http_port.connections(), 0);
}

TEST_F(AppWindowTest, ShellOperationsFollowThePermissionTable) {
  wait_loaded();
  EXPECT_EQ(invoke("plugin:window|is_visible"), Json({{"ok", true}, {"value", true}}));
  // Not granted to any window, or denied for "main".
  for (const char* op : {"plugin:window|show", "plugin:window|set_size", "plugin:window|hide",
                         "plugin:webview|internal_toggle_devtools", "plugin:dialog|message"}) {
    Json answer = invoke(op);
    EXPECT_EQ(answer["ok"], false) << op;
    EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("not allowed on window main")) << op;
  }
}

}  // namespace
}  // namespace vm::e2e
