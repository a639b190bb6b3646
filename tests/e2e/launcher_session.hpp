#pragma once
// One run of the real launcher for a test: its own temporary HOME and XDG
// folders, its own WebKitWebDriver on a free loopback port, and a WebDriver
// session in which the driver starts the launcher with "--automation".
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/webdriver_client.hpp"
#include "support/temp_dir.hpp"

namespace vm::e2e {

// The parent of a process, from /proc (-1 when it is gone).
pid_t parent_of(pid_t pid);
// The launcher's child that runs a Java (the game), or -1.
pid_t java_child_of(pid_t launcher);

// One call over the page's channel in the driver's current browsing context:
// {"ok": true, "value": v} or {"ok": false, "error": e} (e a string, or
// "not a string: ..." when the page was refused with something else).
Json invoke_over_channel(WebDriverClient& driver, const std::string& command, Json args = Json::object());

class LauncherSession {
 public:
  // `before_start` runs once the folders exist and before the launcher starts,
  // with the launcher's runtime folder ($XDG_RUNTIME_DIR). Throws when
  // anything of the above cannot be started.
  // `home` names the HOME to use (kept by the caller, for a restart with the
  // same settings); empty: a fresh one of this session's own.
  // `composited`: the display runs a compositor, so WebKit keeps its own
  // renderer (the shared-memory one the tests use elsewhere draws a
  // transparent window that once painted opaque as opaque for good).
  // `reattachable`: the session starts the launcher itself, with WebKit's
  // inspector server on a loopback port, and the driver attaches to it; so
  // reattach() can begin a new WebDriver session with the same launcher
  // after WebKit ended the first one (it does when the page's web process
  // ends).
  explicit LauncherSession(const std::function<void(const std::filesystem::path&)>& before_start = {},
                           const std::filesystem::path& home = {}, bool composited = false,
                           bool reattachable = false);
  ~LauncherSession();
  LauncherSession(const LauncherSession&) = delete;
  LauncherSession& operator=(const LauncherSession&) = delete;

  WebDriverClient& driver() { return *client_; }
  // A reattachable session only: drops the driver's session and begins a new
  // one with the same launcher (its page as it is now). Throws when the
  // launcher takes none.
  void reattach();
  pid_t launcher_pid() const { return launcher_pid_; }
  const std::filesystem::path& home() const { return home_; }
  // The driver's and the launcher's combined output, for failure messages.
  std::string log() const;

 private:
  std::vector<std::string> environment(bool composited) const;
  void start_driver(const std::vector<std::string>& env, const std::string& target);
  void start_launcher(std::vector<std::string> env);
  void attach();
  void stop();
  pid_t find_launcher() const;

  test::TempDir dir_;
  std::filesystem::path home_;
  // A loopback port held bound but never listened on: the proxy the driver
  // and the launcher are given for everything but loopback, so a page or a
  // client that reaches past loopback is refused at once.
  int fence_fd_ = -1;
  int fence_port_ = 0;
  int port_ = 0;
  pid_t driver_pid_ = -1;
  pid_t launcher_pid_ = -1;
  int launcher_pidfd_ = -1;
  bool launcher_is_child_ = false;  // started by this session (reattachable), reaped by it
  int inspector_port_ = 0;
  std::unique_ptr<WebDriverClient> client_;
};

}  // namespace vm::e2e
