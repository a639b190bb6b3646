#pragma once
// A real GtkShell for the tests of one binary: pages from an in-test asset
// table, a recording invoke handler, and helpers that wait on GTK signals.
//
// GTK runs on the process's main thread for the whole binary; the tests run
// on a second thread and reach the shell the way workers do.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "integration/platform/test_assets.hpp"
#include "platform/linux/gtk_shell.hpp"

// Xlib last: its macros (Status, Bool) would clash with the code above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Status
#undef Bool

namespace vm::platform::linux_shell::testing_shell {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kInvokeKey = "Zx9Qw8Er7Ty6Ui5Op4As";
// The policy allows one inline script of the entry document by its hash.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'sha256-qT8WreDvdpci8XQgMlsyWRbcVXFeMqwMM3Oh0wro/r4='; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self'";
constexpr const char* kUnicode = "Привет, мир — ✓";

constexpr const char* kIndexHtml = R"(<!doctype html>
<html>
  <head>
    <meta charset="utf-8">
    <title>shell test</title>
    <script>window.inlineRan = true;</script>
    <script>window.hashedRan = true;</script>
    <script type="module" src="/app.js"></script>
    <style>html, body { margin: 0; height: 100%; background: rgb(31, 111, 235); }
      h1 { margin: 0; padding: 60px; font-size: 64px; color: white; }</style>
  </head>
  <body><div id="drag" data-vorn-drag-region style="height: 40px"></div><h1 id="title">Shell test</h1></body>
</html>
)";

constexpr const char* kAppJs = R"(const vorn = window.__VORN__;
window.unicodeText = "Привет, мир — ✓";
vorn.listen("test-event", (payload) => vorn.invoke("event_seen", { payload }))
  .then(() => vorn.invoke("listen_state", { state: "listening" }),
        (e) => vorn.invoke("listen_state", { state: "refused: " + e }))
  .finally(() => vorn.invoke("page_ready", { label: "forged-" + vorn.label, href: location.href }));
)";

struct SeenEvent {
  std::string label;
  Json payload;
};

class Harness {
 public:
  Runtime runtime;
  std::unique_ptr<GtkShell> shell;
  test::TestAssets assets;

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> ready;                  // label -> page loads
  std::map<std::string, std::string> ready_claimed;  // label -> label the page claimed
  std::map<std::string, std::string> listen_state;
  std::map<int, Json> reports;
  std::vector<SeenEvent> events;
  std::vector<std::string> commands;  // every command the handler saw
  std::vector<std::function<void()>> held;  // answers of "held_echo" calls, sent when a case lets them go
  bool loop_ended = false;            // the shell's run() returned
  int next_id = 1;

  ShellConfig config() {
    assets.add("/index.html", kIndexHtml);
    assets.add("/app.js", kAppJs);
    assets.add("/about.html", "<!doctype html><title>about page</title>");
    assets.add("/sub/index.html", "<!doctype html><title>sub page</title>");
    ShellConfig c;
    c.product_name = "Shell Test";
    c.version = "0.5.4";
    c.identifier = "vornmarch-shell-test";
    WindowConfig main;
    main.label = "main";
    main.title = "Shell test main";
    main.width = 640;
    main.height = 480;
    main.center = true;
    main.visible = false;
    main.decorations = false;
    c.windows.push_back(main);
    c.content_security_policy = kPolicy;
    PermissionGrant grant;
    grant.windows = {"main", "second"};
    grant.allowed = {"window:minimize",     "window:maximize", "window:unmaximize",       "window:toggle_maximize",
                     "window:close",        "window:start_dragging", "window:is_visible", "window:is_maximized",
                     "event:listen",        "event:unlisten",  "dialog:open",             "window:frobnicate",
                     "webview:internal_toggle_devtools"};
    grant.denied = {"webview:internal_toggle_devtools"};
    c.permissions.push_back(grant);
    c.assets = assets.lookup();
    return c;
  }

  bool handle(PageCall call) {
    const Json& a = call.args.object;
    auto reply = call.reply;
    {
      std::lock_guard lock(mu);
      commands.push_back(call.command);
    }
    const std::string& cmd = call.command;
    if (cmd == "page_ready") {
      std::lock_guard lock(mu);
      ready[call.window_label]++;
      ready_claimed[call.window_label] = a.value("label", "");
    } else if (cmd == "listen_state") {
      std::lock_guard lock(mu);
      listen_state[call.window_label] = a.value("state", "");
    } else if (cmd == "event_seen") {
      std::lock_guard lock(mu);
      events.push_back({call.window_label, a.value("payload", Json())});
    } else if (cmd == "report") {
      std::lock_guard lock(mu);
      reports[a.value("id", 0)] = a;
    } else if (cmd == "echo") {
      reply(true, a);
    } else if (cmd == "echo_later") {
      runtime.spawn([reply, a] { reply(true, a); });
      return true;
    } else if (cmd == "held_echo") {
      std::lock_guard lock(mu);
      held.push_back([reply, a] { reply(true, a); });
      cv.notify_all();
      return true;
    } else if (cmd == "fail") {
      reply(false, Json("it failed"));
      return true;
    } else if (cmd == "bytes_probe") {
      reply(true, Json(call.args.is_bytes));
      return true;
    } else if (cmd == "who_am_i") {
      reply(true, Json(call.window_label));
      return true;
    } else {
      return false;
    }
    if (cmd != "echo") reply(true, nullptr);
    cv.notify_all();
    return true;
  }

  bool wait(const std::function<bool()>& done, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, done);
  }

  int ready_count(const std::string& label) {
    std::lock_guard lock(mu);
    return ready[label];
  }
  bool wait_ready(const std::string& label, int loads = 1) {
    return wait([&] { return ready[label] >= loads && listen_state.count(label); });
  }

  // Starts `expr` (a promise or value) in the page; its outcome comes back as
  // a report {id, ok, value, type}.
  int start_eval(const std::string& label, const std::string& expr) {
    int id;
    {
      std::lock_guard lock(mu);
      id = next_id++;
    }
    std::string js = fmt::format(
        R"((async () => {{
  let r;
  try {{ const v = await ({}); r = {{ ok: true, value: v === undefined ? null : v }}; }}
  catch (e) {{ r = {{ ok: false, value: typeof e === "string" ? e : String(e), type: typeof e }}; }}
  await window.__VORN__.invoke("report", Object.assign({{ id: {} }}, r));
}})();)",
        expr, id);
    EXPECT_TRUE(shell->eval_script(label, js).ok());
    return id;
  }
  Json report(int id) {
    bool got = wait([&] { return reports.count(id) > 0; });
    EXPECT_TRUE(got) << "no report " << id;
    std::lock_guard lock(mu);
    return got ? reports[id] : Json::object();
  }
  Json eval(const std::string& label, const std::string& expr) { return report(start_eval(label, expr)); }

  int count_command(const std::string& name) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(commands.begin(), commands.end(), name));
  }
};

inline Harness* H = nullptr;

// --- main-thread helpers ---

inline GtkWindow* gtk_window_of(const std::string& label) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (label == gtk_widget_get_name(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

inline Window xid_of(const std::string& label) {
  return H->runtime.run_on_main([&]() -> Window {
    GtkWindow* w = gtk_window_of(label);
    GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    return gdk ? gdk_x11_window_get_xid(gdk) : 0;
  });
}

inline Display* xdisplay() {
  return H->runtime.run_on_main([] { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); });
}

// Waits until `done` (checked on the main thread) holds, re-checking each
// time `signal` fires on the window's widget.
inline bool wait_window_signal(const std::string& label, const char* signal, std::function<bool()> done,
                        std::chrono::seconds timeout = 20s) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool met = false;
    std::function<bool()> done;
    GtkWidget* widget = nullptr;
    gulong handler = 0;
    std::weak_ptr<State> self;
    void check() {
      if (!met && done()) {
        std::lock_guard lock(mu);
        met = true;
        cv.notify_all();
      }
    }
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  state->self = state;
  H->runtime.run_on_main([&] {
    GtkWindow* w = gtk_window_of(label);
    if (!w) return;
    state->widget = GTK_WIDGET(w);
    g_object_ref(state->widget);
    // One shape serves the event signals and notify: (instance, argument, data).
    // The check runs once GTK has handled the emission itself.
    state->handler = g_signal_connect(
        state->widget, signal, G_CALLBACK(+[](gpointer, gpointer, gpointer data) -> gboolean {
          auto* keep = new std::shared_ptr<State>(static_cast<State*>(data)->self.lock());
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer p) -> gboolean {
                if (auto& s = *static_cast<std::shared_ptr<State>*>(p)) s->check();
                return G_SOURCE_REMOVE;
              },
              keep, [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
          return FALSE;
        }),
        state.get());
    state->check();
  });
  bool met;
  {
    std::unique_lock lock(state->mu);
    met = state->cv.wait_for(lock, timeout, [&] { return state->met; });
  }
  H->runtime.run_on_main([&] {
    if (state->widget) {
      if (state->handler) g_signal_handler_disconnect(state->widget, state->handler);
      g_object_unref(state->widget);
    }
  });
  return met;
}

inline bool rect_is(const std::string& label, Rect want) {
  auto r = H->shell->outer_rect(label);  // on the main thread already: runs inline
  return r.ok() && r->x == want.x && r->y == want.y && r->width == want.width && r->height == want.height;
}

inline std::vector<std::string> net_wm_state(Window xid) {
  Display* d = xdisplay();
  return H->runtime.run_on_main([&] {
    std::vector<std::string> names;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, xid, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(d, atoms[i]);
        names.emplace_back(name);
        XFree(name);
      }
      XFree(data);
    }
    return names;
  });
}

inline int input_shape_rectangles(Window xid) {
  Display* d = xdisplay();
  return H->runtime.run_on_main([&] {
    XSync(d, False);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, xid, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  });
}

// The shells of one binary's run, one after another: a case that ends the
// shell's loop asks for a fresh one for the cases after it.
struct ShellRuns {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;           // shells whose loop has started
  bool fresh_asked = false;  // the cases want a fresh shell
  bool cases_done = false;   // RUN_ALL_TESTS returned
};

inline ShellRuns& shell_runs() {
  static ShellRuns runs;
  return runs;
}

// Ends the shell's loop where the case has not, and waits until a fresh
// shell runs (its "main" window made, its page loading).
inline void start_fresh_shell() {
  H->shell->quit();
  ASSERT_TRUE(H->wait([] { return H->loop_ended; })) << "the shell's loop does not end";
  auto& runs = shell_runs();
  std::unique_lock lock(runs.mu);
  const int before = runs.started;
  runs.fresh_asked = true;
  runs.cv.notify_all();
  runs.cv.wait(lock, [&] { return runs.started > before; });
}

// The fixture of a case that ends the shell's loop (the program's end is what
// it tests): the cases after it get a shell of their own.
class ShellEndingTest : public ::testing::Test {
 protected:
  void TearDown() override { start_fresh_shell(); }
};

// Runs every test of the binary against one shell (a fresh one after each
// case that ended the loop). `prepare` runs before GTK starts (a private
// display, for example); a non-zero answer ends the run. `adjust` changes the
// shell's configuration before the shell is made.
inline int run_shell_tests(int argc, char** argv, const std::function<int()>& prepare = {},
                           const std::function<void(ShellConfig&)>& adjust = {}) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  // WebKit, GTK and Mesa write caches and page storage: keep them per process,
  // inside the test session's folder when there is one (WebKit's helper
  // processes may still write there after this process has cleaned up).
  const char* session = std::getenv("VM_SESSION_DIR");
  std::string home_template = std::string(session && *session ? session : "/tmp") + "/vorn-shell-test.XXXXXX";
  const char* home = mkdtemp(home_template.data());
  if (!home) return 2;
  const std::string h = home;
  setenv("HOME", home, 1);
  setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (prepare) {
    if (int failed = prepare()) return failed;
  }

  int rc = 1;
  auto& runs = shell_runs();
  std::thread tests;
  for (;;) {
    Harness harness;
    H = &harness;
    ShellConfig config = harness.config();
    if (adjust) adjust(config);
    harness.shell = GtkShell::create(std::move(config), kInvokeKey, harness.runtime);
    if (!harness.shell) {
      std::fprintf(stderr, "no display\n");
      if (tests.joinable()) std::_Exit(2);  // the cases wait for a shell that cannot come
      return 2;
    }
    harness.shell->set_invoke_handler([](PageCall call) { return H->handle(std::move(call)); });
    harness.shell->run([&] {
      if (!tests.joinable()) {
        tests = std::thread([&] {
          rc = RUN_ALL_TESTS();
          H->shell->quit();
          std::lock_guard lock(runs.mu);
          runs.cases_done = true;
          runs.cv.notify_all();
        });
      }
      std::lock_guard lock(runs.mu);
      ++runs.started;
      runs.cv.notify_all();
    });
    {
      std::lock_guard lock(harness.mu);
      harness.loop_ended = true;
    }
    harness.cv.notify_all();
    bool again;
    {
      std::unique_lock lock(runs.mu);
      runs.cv.wait(lock, [&] { return runs.cases_done || runs.fresh_asked; });
      again = !runs.cases_done;
      runs.fresh_asked = false;
    }
    harness.shell.reset();
    H = nullptr;
    if (!again) break;
  }
  tests.join();
  std::error_code ec;
  std::filesystem::remove_all(h, ec);
  return rc;
}

}  // namespace vm::platform::linux_shell::testing_shell
