// The shell when its web process ends (killed by its pid, as a crash would
// end it): every window loads its page again and says so on standard error;
// a page that asks to listen hears an event sent from that moment on; and
// the program ends with the window the shell opened itself, whatever other
// windows remain.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "integration/platform/shell_harness.hpp"

namespace vm::platform::linux_shell::testing_shell {
namespace {

namespace fs = std::filesystem;

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// This process's descendants that run WebKit's web process.
std::set<pid_t> web_processes() {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) parents[std::stoi(name)] = parent_of(std::stoi(name));
  }
  std::set<pid_t> found;
  for (const auto& [pid, parent] : parents) {
    bool below = false;
    for (pid_t up = parent; up > 1 && !below; up = parents.count(up) ? parents[up] : -1) below = up == getpid();
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename();
    if (below && exe == "WebKitWebProcess") found.insert(pid);
  }
  return found;
}

// Standard error goes to a file while it lives; text() reads what came so far.
class CapturedStderr {
 public:
  CapturedStderr() : path_(fs::temp_directory_path() / ("vorn-stderr-" + std::to_string(getpid()))) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, 2);
    close(file);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  std::string text() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

// Closes a window the case made, however the case ends: the cases after it
// run with the same shell and make it again.
struct ClosedAtEnd {
  std::string label;
  ~ClosedAtEnd() { EXPECT_TRUE(H->shell->close(label).ok()) << label; }
};

TEST(GtkShellWebProcess, EveryWindowLoadsItsPageAgainWhenItEnds) {
  ASSERT_TRUE(H->wait_ready("main"));
  WindowConfig second;
  second.label = "second";
  second.visible = false;
  ASSERT_TRUE(H->shell->create_window(second).ok());
  ClosedAtEnd closed{"second"};
  ASSERT_TRUE(H->wait_ready("second"));
  for (const char* label : {"main", "second"}) EXPECT_EQ(H->eval(label, "(window.marker = 1)")["value"], 1);
  const int main_loads = H->ready_count("main"), second_loads = H->ready_count("second");

  const auto ended = web_processes();
  ASSERT_FALSE(ended.empty()) << "no web process runs under the test";
  std::string said;
  {
    CapturedStderr captured;
    for (pid_t pid : ended) {
      const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      ASSERT_GE(fd, 0);
      syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      close(fd);
    }
    // Both pages run again, each in its own window, with its policy.
    ASSERT_TRUE(H->wait_ready("main", main_loads + 1));
    ASSERT_TRUE(H->wait_ready("second", second_loads + 1));
    said = captured.text();
  }
  for (const char* label : {"main", "second"}) {
    EXPECT_EQ(H->eval(label, "typeof window.marker")["value"], "undefined") << label << " kept its old page";
    EXPECT_EQ(H->eval(label, "window.__VORN__.label")["value"], label);
    EXPECT_EQ(H->eval(label, "typeof window.inlineRan")["value"], "undefined") << label;
    EXPECT_EQ(H->eval(label, "window.hashedRan")["value"], true) << label;
    EXPECT_EQ(H->eval(label, "location.href")["value"], "vorn://localhost/index.html") << label;
  }
  for (pid_t pid : web_processes()) EXPECT_EQ(ended.count(pid), 0u) << "web process " << pid << " is still there";
  // One line for each window.
  std::istringstream lines(said);
  std::vector<std::string> about;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("web process") != std::string::npos) about.push_back(line);
  }
  EXPECT_THAT(about, ::testing::UnorderedElementsAre(HasSubstr("window main"), HasSubstr("window second"))) << said;
}

TEST(GtkShellWebProcess, AnEventSentWhenThePageAsksToListenReachesIt) {
  ASSERT_TRUE(H->wait_ready("main"));
  struct Heard {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> asked;
  };
  static Heard heard;
  // Sent at once, on the main thread, as the backend answers a page that
  // has just loaded again.
  H->shell->set_listening_handler([](const std::string& label, const std::string& event) {
    {
      std::lock_guard lock(heard.mu);
      heard.asked.emplace_back(label, event);
    }
    if (event == "late-event") H->shell->emit("late-event", Json({{"n", 1}}));
  });
  // Heard once, however the page's listener and the event crossed.
  Json got = H->eval("main", R"((async () => {
      const seen = [];
      await window.__VORN__.listen("late-event", (p) => seen.push(p));
      await window.__VORN__.invoke("echo", {});
      return seen;
    })())");
  EXPECT_EQ(got["value"], Json::array({{{"n", 1}}})) << got;
  H->shell->set_listening_handler({});
  std::lock_guard lock(heard.mu);
  EXPECT_THAT(heard.asked, ::testing::Contains(std::pair<std::string, std::string>("main", "late-event")));
}

// A window closed while its load runs, its page evaluates, a key press waits
// and its web process ends leaves no handler that could reach it. GTK drops
// a widget's handlers once it is destroyed, but the view is destroyed only
// after the window's own destroy handlers ran, the shell's among them: the
// view reports a load, a process end and a key just then, and again once
// destroyed, and nothing of the shell's runs. (Under the address sanitizer a
// handler left behind is a use after free.) The pages still load, one after
// another, afterwards.
// What a view reports: a finished load, a process end, a key press.
void report_on(GtkWidget* widget) {
  if (!widget) return;
  g_signal_emit_by_name(widget, "load-changed", WEBKIT_LOAD_FINISHED);
  g_signal_emit_by_name(widget, "web-process-terminated", WEBKIT_WEB_PROCESS_CRASHED);
  GdkEventKey key{};
  key.type = GDK_KEY_PRESS;
  key.keyval = GDK_KEY_a;
  key.hardware_keycode = 38;
  gboolean handled = FALSE;
  g_signal_emit_by_name(widget, "key-press-event", &key, &handled);
}

TEST(GtkShellWebProcess, AWindowClosedWithWorkInFlightLeavesNoHandlerBehind) {
  ASSERT_TRUE(H->wait_ready("main"));
  const int main_loads = H->ready_count("main");
  bool ended_once = false;
  for (int round = 0; round < 4; ++round) {
    WindowConfig churn;
    churn.label = "churn";
    churn.visible = true;
    ASSERT_TRUE(H->shell->create_window(churn).ok());
    if (round % 2 == 1) {
      ASSERT_TRUE(H->wait_ready("churn", H->ready_count("churn") + 1));
    }
    const bool end_process = round == 2;
    if (end_process) ended_once = true;
    const auto processes = end_process ? web_processes() : std::set<pid_t>{};
    H->runtime.run_on_main([&] {
      GtkWindow* window = gtk_window_of("churn");
      ASSERT_NE(window, nullptr);
      auto* view = WEBKIT_WEB_VIEW(g_object_ref(gtk_bin_get_child(GTK_BIN(window))));
      ASSERT_TRUE(H->shell->eval_script("churn", "{ const end = Date.now() + 50; while (Date.now() < end) {} }").ok());
      H->shell->emit("tick", Json(round));
      if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view))) {
        GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
        key->key.window = GDK_WINDOW(g_object_ref(gdk));
        key->key.time = GDK_CURRENT_TIME;
        key->key.keyval = GDK_KEY_a;
        key->key.hardware_keycode = 38;
        gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gdk_event_put(key);
        gdk_event_free(key);
      }
      for (pid_t pid : processes) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        close(fd);
      }
      // Connected after the shell's: runs once the shell has let the window go.
      g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* closing, gpointer) {
                         report_on(gtk_bin_get_child(GTK_BIN(closing)));
                       }),
                       nullptr);
      ASSERT_TRUE(H->shell->close("churn").ok());
      report_on(GTK_WIDGET(view));
      g_object_unref(view);
    });
    EXPECT_FALSE(H->shell->has_window("churn"));
  }
  ASSERT_TRUE(ended_once);
  ASSERT_TRUE(H->wait_ready("main", main_loads + 1)) << "the main page did not load again after its process ended";
  WindowConfig after;
  after.label = "after";
  after.visible = false;
  ASSERT_TRUE(H->shell->create_window(after).ok());
  ClosedAtEnd closed{"after"};
  ASSERT_TRUE(H->wait_ready("after")) << "a closed window held up the next one's load";
  EXPECT_EQ(H->eval("after", "window.__VORN__.label")["value"], "after");
  EXPECT_EQ(H->eval("main", "window.__VORN__.label")["value"], "main");
}

// It ends the loop: the cases after it get a fresh shell.
class GtkShellWebProcessEnd : public ShellEndingTest {};

TEST_F(GtkShellWebProcessEnd, TheProgramEndsWithTheWindowTheShellOpenedWhileOthersRemain) {
  ASSERT_TRUE(H->wait_ready("main"));
  WindowConfig second;
  second.label = "second";
  second.visible = false;
  ASSERT_TRUE(H->shell->create_window(second).ok());
  ASSERT_TRUE(H->wait_ready("second"));
  H->start_eval("main", R"(window.__VORN__.invoke("plugin:window|close", {}))");
  EXPECT_TRUE(H->wait([] { return H->loop_ended; })) << "the window made later kept the program running";
}

}  // namespace
}  // namespace vm::platform::linux_shell::testing_shell

int main(int argc, char** argv) { return vm::platform::linux_shell::testing_shell::run_shell_tests(argc, argv); }
