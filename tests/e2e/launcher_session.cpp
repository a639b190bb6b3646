/*
 * Runs the real launcher under WebKitWebDriver with a home of its own and gives tests a client to
 * drive its page. Normally the driver starts the launcher, which is then looked up in /proc; a
 * reattachable session starts the launcher first, as our own child, and points the driver at its
 * inspector port so that sessions can be ended and taken again. Both processes share one
 * environment, whose proxy variables lead to a port that refuses connections, and one log. stop()
 * undoes whatever has been started, both at destruction and when the constructor fails.
 */
#include "e2e/launcher_session.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;

// A pidfd stands for the process itself, not its number: once the launcher has exited and been
// reaped, a signal through it fails instead of hitting a newer process with the same pid.
int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void pidfd_kill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// A port nothing listens on right now (the kernel's pick for port 0).
int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free loopback port");
  }
  int port = ntohs(addr.sin_port);
  // Closed because another process has to bind the port itself; the number is only known to be
  // free at this moment.
  close(fd);
  return port;
}

// A loopback socket bound to a port of the kernel's pick and never listened
// on: connections to it are refused, and no one else can take the port.
int bound_loopback_socket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot bind a loopback socket");
  }
  port = ntohs(addr.sin_port);
  // The caller owns the descriptor and must keep it open for as long as the port has to stay
  // taken.
  return fd;
}

bool is_proxy_variable(std::string_view name) {
  for (std::string_view proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"}) {
    if (name == proxy) return true;
  }
  return false;
}

}  // namespace

// Reads the parent from /proc/<pid>/stat, where the program name stands in parentheses and may
// itself hold spaces or parentheses. The last ")" therefore ends the name: in "42 (a) b) S 7 ..."
// the text two characters after it is "S 7 ...", giving state S and parent 7. Answers -1 when the
// process is gone or the line cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return -1;
  auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream rest(line.substr(close_paren + 2));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// Looks through the numeric folders of /proc for a direct child of the launcher whose executable
// is named "java", and answers the first found or -1. A link that cannot be read gives an empty
// path through `ec`, so that process is passed over rather than throwing.
pid_t java_child_of(pid_t launcher) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::error_code ec;
    if (parent_of(pid) == launcher && fs::read_symlink(entry.path() / "exe", ec).filename() == "java") return pid;
  }
  return -1;
}


// `before_start` gets the runtime folder once it exists and before either process runs, so what it
// puts there is in place at their start. With an empty `home` the session uses one in its own
// temporary folder.
LauncherSession::LauncherSession(const std::function<void(const fs::path&)>& before_start, const fs::path& home,
                                 bool composited, bool reattachable)
    : home_(home.empty() ? dir_ / "home" : home) {
  for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(home_ / sub);
  fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  if (before_start) before_start(home_ / "run");
  // Comes before environment(), which writes this port into the proxy variables.
  fence_fd_ = bound_loopback_socket(fence_port_);
  const auto env = environment(composited);
  try {
    std::string target;
    if (reattachable) {
      inspector_port_ = free_loopback_port();
      target = fmt::format("127.0.0.1:{}", inspector_port_);
      start_launcher(env);
    }
    start_driver(env, target);
    client_ = std::make_unique<WebDriverClient>(port_);
    // The driver is up when it answers; it gives no other sign.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!client_->ready()) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("WebKitWebDriver did not start\n" + log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reattachable) {
      attach();
    } else {
      client_->new_session(VM_LAUNCHER_BINARY, {"--automation"});
      launcher_pid_ = find_launcher();
    }
    // Here the launcher is the driver's child, so it cannot be reaped by us and its pid may be
    // reused; the pidfd keeps hold of it. start_launcher() has already opened one in the
    // reattachable case.
    if (launcher_pid_ > 0 && launcher_pidfd_ < 0) launcher_pidfd_ = pidfd_open(launcher_pid_);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the processes started
    // so far are ended here.
    stop();
    throw;
  }
}

void LauncherSession::reattach() {
  // The port stays 0 unless the session was built as reattachable.
  if (inspector_port_ == 0) throw std::logic_error("this launcher session cannot be reattached");
  try {
    client_->delete_session();
  } catch (...) {
    // WebKit ended it already: the driver may know it no more.
  }
  attach();
  // The session can be taken while the window's page is still being loaded
  // again, and a script sent then fails ("unknown error") when the load
  // replaces the document: asked until the page has loaded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    try {
      // A false answer is no error: it leads to the deadline check and another try, just as a
      // refused script does.
      if (client_->execute("return location.protocol === 'vorn:' && document.readyState === 'complete';") == true) return;
    } catch (const std::runtime_error& refused) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error(std::string("the page did not load again: ") + refused.what() + "\n" + log());
      }
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the page did not load again\n" + log());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The launcher's inspector server listens a little after its start, and
// after WebKit ended a session the launcher takes a new one only once the old
// one has closed: asked again until it takes one.
void LauncherSession::attach() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    try {
      client_->attach_session();
      return;
    } catch (const std::runtime_error& refused) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error(std::string("the launcher takes no WebDriver session: ") + refused.what() + "\n" +
                                 log());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

LauncherSession::~LauncherSession() { stop(); }

// The session is deleted first, while the driver can still answer. Each later step tests its field
// and resets it, so a partly built session can be stopped and a second call finds nothing left to
// end.
void LauncherSession::stop() {
  try {
    if (client_ && client_->has_session()) client_->delete_session();
  } catch (...) {
    // The launcher may already be gone; clean-up goes on.
  }
  if (launcher_pidfd_ >= 0) {
    pidfd_kill(launcher_pidfd_);
    close(launcher_pidfd_);
    launcher_pidfd_ = -1;
  }
  // Set only by start_launcher(). The launcher may already have been killed through the pidfd, but
  // it stays a zombie until this wait, so the second signal cannot reach another process.
  if (launcher_is_child_) {
    // Our own child: its id stays ours until it is reaped here.
    kill(launcher_pid_, SIGKILL);
    waitpid(launcher_pid_, nullptr, 0);
    launcher_is_child_ = false;
  }
  if (driver_pid_ > 0) {
    // Our own child: its id stays ours until it is reaped here.
    kill(driver_pid_, SIGKILL);
    waitpid(driver_pid_, nullptr, 0);
    driver_pid_ = -1;
  }
  // Released last, so the fence port stays ours until both the driver and the launcher have been
  // killed.
  if (fence_fd_ >= 0) {
    close(fence_fd_);
    fence_fd_ = -1;
  }
}

std::vector<std::string> LauncherSession::environment(bool composited) const {
  const std::string h = home_.string();
  const std::string fence = fmt::format("http://127.0.0.1:{}", fence_port_);
  // The proxies send outside requests to the fence, where they are refused at once; no_proxy
  // exempts loopback, which the driver and inspector connections use.
  std::vector<std::string> env_text = {
      "http_proxy=" + fence,
      "https_proxy=" + fence,
      "all_proxy=" + fence,
      "no_proxy=127.0.0.1,localhost",
      "HOME=" + h,
      "XDG_DATA_HOME=" + h + "/.local/share",
      "XDG_CONFIG_HOME=" + h + "/.config",
      "XDG_CACHE_HOME=" + h + "/.cache",
      "XDG_RUNTIME_DIR=" + h + "/run",
      "NO_AT_BRIDGE=1",
  };
  if (!composited) env_text.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto name = kv.substr(0, kv.find('='));
    // The names set above must not appear twice. The renderer switch is dropped even when
    // `composited` is true, so the caller's shell cannot decide it, and the inspector address is
    // left for start_launcher() to set.
    if (name == "HOME" || name.substr(0, 4) == "XDG_" || name == "WEBKIT_DISABLE_DMABUF_RENDERER" ||
        name == "NO_AT_BRIDGE" || name == "WEBKIT_INSPECTOR_SERVER" || is_proxy_variable(name)) {
      continue;
    }
    env_text.emplace_back(kv);
  }
  return env_text;
}

namespace {

// Starts `argv` with `env`, its output appended to `log_path`; answers its pid.
pid_t spawn_logged(std::vector<std::string> argv_text, std::vector<std::string> env_text, const std::string& log_path) {
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Append mode lets driver and launcher write to the same file without overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", argv_text[0], rc));
  return pid;
}

}  // namespace

void LauncherSession::start_driver(const std::vector<std::string>& env, const std::string& target) {
  port_ = free_loopback_port();
  std::vector<std::string> argv = {VM_WEBDRIVER_BINARY, fmt::format("--port={}", port_)};
  // With a target the driver connects to a launcher that is already running; without one it starts
  // the launcher when the session is made.
  if (!target.empty()) argv.push_back("--target=" + target);
  driver_pid_ = spawn_logged(std::move(argv), env, (dir_ / "driver.log").string());
}

void LauncherSession::start_launcher(std::vector<std::string> env) {
  env.push_back(fmt::format("WEBKIT_INSPECTOR_SERVER=127.0.0.1:{}", inspector_port_));
  launcher_pid_ = spawn_logged({VM_LAUNCHER_BINARY, "--automation"}, std::move(env), (dir_ / "driver.log").string());
  launcher_is_child_ = true;
  launcher_pidfd_ = pidfd_open(launcher_pid_);
}

pid_t LauncherSession::find_launcher() const {
  // The exe links in /proc hold resolved paths, so the configured path is resolved too before
  // comparing.
  const fs::path binary = fs::canonical(VM_LAUNCHER_BINARY);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // Matching on the parent keeps out launchers of the same binary that belong to other sessions.
    if (parent_of(pid) != driver_pid_) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == binary) return pid;
  }
  return -1;
}

std::string LauncherSession::log() const { return dir_.read("driver.log"); }

// Calls the page's invoke and waits for its promise; the driver passes `done` after the two given
// arguments. A rejection comes back as {ok: false, error} instead of an exception, so tests can
// compare it. An undefined result is turned into null, because JSON would otherwise drop the
// "value" key.
Json invoke_over_channel(WebDriverClient& driver, const std::string& command, Json args) {
  static constexpr const char* kInvokeScript = R"JS(
    const [cmd, args, done] = arguments;
    window.__VORN__.invoke(cmd, args).then(
      (value) => done({ ok: true, value: value === undefined ? null : value }),
      (error) => done({ ok: false, error: typeof error === "string" ? error : "not a string: " + String(error) }));
  )JS";
  return driver.execute_async(kInvokeScript, Json::array({command, std::move(args)}));
}

}  // namespace vm::e2e
