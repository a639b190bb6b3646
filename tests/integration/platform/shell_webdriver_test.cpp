// WebKitWebDriver drives a program built on the real shell: it launches the
// program with --automation, finds elements in the main window's page, runs
// scripts there (the page channel included) and takes a screenshot.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace vm {
namespace {

using namespace std::chrono_literals;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr const char* kDriver = "/usr/bin/WebKitWebDriver";

// A port the kernel just handed out on loopback; the driver binds it right after.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

class Driver {
 public:
  explicit Driver(const test::TempDir& home) {
    port_ = free_loopback_port();
    std::string port_arg = "--port=" + std::to_string(port_);
    gchar* argv[] = {const_cast<gchar*>(kDriver), const_cast<gchar*>(port_arg.c_str()), nullptr};
    // The driver and the program it starts keep their files in the test's folder.
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home.path().c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    // Automation screenshots wait for a presentation update that the
    // non-DMA-BUF renderer never reports: the screenshot would hang.
    env = g_environ_unsetenv(env, "WEBKIT_DISABLE_DMABUF_RENDERER");
    // The driver leads a process group of its own, so the program it starts
    // (and WebKit's processes under it) can be ended with it, whatever the
    // session's state when the test ends.
    auto own_group = +[](gpointer) { setpgid(0, 0); };
    started_ = g_spawn_async(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, own_group, nullptr, &pid_, nullptr);
    g_strfreev(env);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(60, 0);
  }
  ~Driver() {
    if (started_) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      ::kill(-pid_, SIGKILL);  // what the driver left running
    }
  }

  // The driver says nothing when it listens: its status route is the only sign.
  bool wait_ready() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (started_ && std::chrono::steady_clock::now() < deadline) {
      if (auto r = client_->Get("/status"); r && r->status == 200) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    httplib::Result r = method == "GET"      ? client_->Get(path)
                        : method == "DELETE" ? client_->Delete(path)
                                             : client_->Post(path, body.dump(), "application/json");
    if (!r) return Json{{"transport_error", httplib::to_string(r.error())}};
    auto parsed = Json::parse(r->body, nullptr, false);
    return parsed.is_discarded() ? Json{{"raw", r->body}} : parsed;
  }

 private:
  int port_ = 0;
  GPid pid_ = 0;
  bool started_ = false;
  std::unique_ptr<httplib::Client> client_;
};

TEST(ShellWebDriver, DrivesTheMainWindowOfTheRealShell) {
#ifndef VM_WEBKIT_AUTOMATION
  GTEST_SKIP() << "this build does not allow WebKit automation";
#endif
  ASSERT_TRUE(std::filesystem::exists(kDriver)) << "webkit2gtk-driver is not installed";
  test::TempDir home;
  Driver driver(home);
  ASSERT_TRUE(driver.wait_ready());

  Json capabilities = {{"capabilities",
                        {{"alwaysMatch",
                          {{"webkitgtk:browserOptions", {{"binary", VM_AUTOMATION_APP}, {"args", {"--automation"}}}}}}}}};
  Json session = driver.call("POST", "/session", capabilities);
  ASSERT_TRUE(session["value"].contains("sessionId")) << session.dump();
  const std::string id = session["value"]["sessionId"];
  EXPECT_EQ(session["value"]["capabilities"]["browserName"], "Vornmarch Launcher");
  const std::string base = "/session/" + id;

  EXPECT_EQ(driver.call("GET", base + "/url")["value"], "vorn://localhost/index.html");
  EXPECT_EQ(driver.call("GET", base + "/title")["value"], "automation test");

  Json found = driver.call("POST", base + "/element", {{"using", "css selector"}, {"value", "#title"}});
  ASSERT_TRUE(found["value"].contains(kElementKey)) << found.dump();
  const std::string element = found["value"][kElementKey];
  EXPECT_EQ(driver.call("GET", base + "/element/" + element + "/text")["value"], "Automation test");

  Json label = driver.call("POST", base + "/execute/sync", {{"script", "return window.__VORN__.label;"}, {"args", Json::array()}});
  EXPECT_EQ(label["value"], "main") << label.dump();
  Json echoed = driver.call(
      "POST", base + "/execute/async",
      {{"script", "const done = arguments[arguments.length - 1]; window.__VORN__.invoke('echo', { n: 5 }).then(done, done);"},
       {"args", Json::array()}});
  EXPECT_EQ(echoed["value"], Json({{"n", 5}})) << echoed.dump();

  // A screenshot shows what has been drawn: it is taken once the page has
  // drawn a frame (the second animation frame comes after the first paint).
  // It waits for the view's next presentation, and a page at rest presents
  // nothing, so a nearly invisible pixel keeps it painting meanwhile.
  Json drawn = driver.call(
      "POST", base + "/execute/async",
      {{"script", R"JS(const done = arguments[0];
const tick = document.createElement("div");
tick.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;background:#000;";
document.body.appendChild(tick);
let n = 0;
window.__tick = setInterval(() => { tick.style.opacity = n++ % 2 ? "0.01" : "0.02"; }, 16);
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));)JS"},
       {"args", Json::array()}});
  ASSERT_EQ(drawn["value"], true) << drawn.dump();
  Json shot = driver.call("GET", base + "/screenshot");
  ASSERT_TRUE(shot["value"].is_string()) << shot.dump().substr(0, 300);
  gsize size = 0;
  guchar* png = g_base64_decode(shot["value"].get<std::string>().c_str(), &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png, size, nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(image, nullptr);
  EXPECT_GT(gdk_pixbuf_get_width(image), 100);
  // Mostly the page's red background, plus the drawn heading.
  int red = 0, other = 0;
  const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
  const guchar* px = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
      const guchar* p = px + y * stride + x * channels;
      bool is_red = std::abs(p[0] - 200) < 8 && std::abs(p[1] - 40) < 8 && std::abs(p[2] - 40) < 8;
      (is_red ? red : other)++;
    }
  }
  EXPECT_GT(red, other) << "red " << red << ", other " << other << "; the first pixel " << int(px[0]) << ","
                        << int(px[1]) << "," << int(px[2]) << " of " << gdk_pixbuf_get_width(image) << "x"
                        << gdk_pixbuf_get_height(image);
  EXPECT_GT(other, 0);
  g_object_unref(loader);
  g_free(png);

  Json closed = driver.call("DELETE", base);
  EXPECT_TRUE(closed["value"].is_null()) << closed.dump();
}

}  // namespace
}  // namespace vm
