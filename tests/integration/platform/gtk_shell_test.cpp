// The GTK/WebKit shell for real, on an X display of its own: pages served
// from an in-test asset table, the page channel with its key and permission
// checks, events, windows and a screenshot of the real window.
#include "integration/platform/overlay_window_checks.hpp"
#include "integration/platform/shell_harness.hpp"
#include "integration/platform/folder_picker_checks.hpp"
#include "platform/linux/file_dialog.hpp"
#include "support/private_display.hpp"

#include <future>

namespace vm::platform::linux_shell::testing_shell {
namespace {

// --- the channel ---

TEST(GtkShellChannel, AnswersCommandsThroughTheHandler) {
  ASSERT_TRUE(H->wait_ready("main"));

  Json echo = H->eval("main", R"(window.__VORN__.invoke("echo", { a: 1, s: "é", list: [true, null] }))");
  EXPECT_EQ(echo["ok"], true);
  EXPECT_EQ(echo["value"], Json::parse(R"({"a":1,"s":"é","list":[true,null]})"));

  Json later = H->eval("main", R"(window.__VORN__.invoke("echo_later", { n: 7 }))");
  EXPECT_EQ(later["ok"], true) << later;
  EXPECT_EQ(later["value"], Json({{"n", 7}}));

  Json failed = H->eval("main", R"(window.__VORN__.invoke("fail", {}))");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["value"], "it failed");
  EXPECT_EQ(failed["type"], "string") << "a rejection is the bare error text";

  Json unknown = H->eval("main", R"(window.__VORN__.invoke("no_such_command", {}))");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["value"], "Command no_such_command not found");

  EXPECT_EQ(H->eval("main", R"(window.__VORN__.invoke("bytes_probe", new Uint8Array([1, 2, 3])))")["value"], true);
  EXPECT_EQ(H->eval("main", R"(window.__VORN__.invoke("bytes_probe", new ArrayBuffer(4)))")["value"], true);
  EXPECT_EQ(H->eval("main", R"(window.__VORN__.invoke("bytes_probe", { data: [1] }))")["value"], false);
  EXPECT_EQ(H->eval("main", R"(window.__VORN__.invoke("bytes_probe"))")["value"], false);

  // The calling window comes from the view that sent the call, never from its content.
  EXPECT_EQ(H->eval("main", R"(window.__VORN__.invoke("who_am_i", { label: "overlay" }))")["value"], "main");
  std::lock_guard lock(H->mu);
  EXPECT_EQ(H->ready_claimed["main"], "forged-main");
}

TEST(GtkShellChannel, RefusesMessagesWithAnotherKey) {
  ASSERT_TRUE(H->wait_ready("main"));
  // The shell's answer is the text of the reply's error.
  const std::string kUnpack = R"(.catch((e) => e.message)
      .then((t) => { const a = JSON.parse(t); if (a.ok) return a.value; throw a.error; }))";
  const int echoes = H->count_command("echo");
  Json forged = H->eval("main", R"(window.webkit.messageHandlers.vorn
      .postMessage(JSON.stringify({ key: "Zx9Qw8Er7Ty6Ui5Op4Aa", cmd: "echo", bytes: false, args: {} })))" + kUnpack);
  EXPECT_EQ(forged["ok"], false);
  EXPECT_EQ(forged["value"], "invalid invoke key");

  Json keyless = H->eval("main", R"(window.webkit.messageHandlers.vorn
      .postMessage(JSON.stringify({ cmd: "echo", args: {} })))" + kUnpack);
  EXPECT_EQ(keyless["value"], "invalid invoke key");

  Json not_text = H->eval("main", R"(window.webkit.messageHandlers.vorn.postMessage({ cmd: "echo" }))" + kUnpack);
  EXPECT_EQ(not_text["value"], "invalid message: not a text");
  EXPECT_EQ(H->count_command("echo"), echoes) << "a refused message reached the handler";

  // The page cannot swap the channel object for its own.
  Json kept = H->eval("main", R"((() => { try { window.__VORN__ = { invoke: 1 }; } catch (e) {}
      try { delete window.__VORN__; } catch (e) {}
      return typeof window.__VORN__.invoke; })())");
  EXPECT_EQ(kept["value"], "function");
}

// Answers from workers while a flood of events keeps the pages' delivery
// busy, so they wait among the events, and a window closed, round after
// round, while some of its answers still wait: the page left gets every
// answer it asked for, and the replies are used and let go on the main
// thread alone (a build with thread checks stops at the first that is not).
TEST(GtkShellChannel, AnswersFromWorkersAmidAFloodOfEventsWhileWindowsClose) {
  ASSERT_TRUE(H->wait_ready("main"));
  constexpr int kRounds = 3, kCalls = 400;
  const std::string listen = R"((async () => {
      await window.__VORN__.listen("flood", () => {});
      return true;
    })())";
  const std::string calls = fmt::format(R"((async () => {{
      const calls = [];
      for (let i = 0; i < {}; ++i) calls.push(window.__VORN__.invoke("echo_later", {{ i }}));
      const answers = await Promise.all(calls);
      return answers.filter((a, i) => a.i === i).length;
    }})())", kCalls);
  ASSERT_EQ(H->eval("main", listen)["value"], true);
  // From a worker, as the backend sends them, until the rounds are over (or
  // as many as the pages take in a few seconds).
  std::atomic<bool> flooding{true};
  std::thread sender([&] {
    for (int n = 0; flooding && n < 300'000; ++n) H->shell->emit("flood", Json({{"n", n}, {"text", kUnicode}}));
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    WindowConfig second;
    second.label = "second";
    second.visible = false;
    const int loads = H->ready_count("second");
    ASSERT_TRUE(H->shell->create_window(second).ok());
    ASSERT_TRUE(H->wait_ready("second", loads + 1));
    ASSERT_EQ(H->eval("second", listen)["value"], true);
    const int calls_before = H->count_command("echo_later");
    const int main_calls = H->start_eval("main", calls);
    H->start_eval("second", calls);
    // Every call has reached the handler, and its worker answers at once:
    // the second window closes now, while answers of its own wait behind
    // the flood.
    EXPECT_TRUE(H->wait([&] {
      return std::count(H->commands.begin(), H->commands.end(), "echo_later") >= calls_before + 2 * kCalls;
    }));
    ASSERT_TRUE(H->shell->close("second").ok());
    Json answered = H->report(main_calls);
    EXPECT_EQ(answered["value"], kCalls) << answered;
  }
  flooding = false;
  sender.join();
}

// --- assets ---

// An answer held for longer than WebKit keeps its shared script context
// unused (it drops it after ten idle seconds and makes a new one for the
// messages after), sent once other calls have come and gone: it reaches its
// page, round after round, and the shell lives on.
TEST(GtkShellChannel, AnswersHeldPastTheEnginesIdleTime) {
  ASSERT_TRUE(H->wait_ready("main"));
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const int id = H->start_eval("main", fmt::format(R"(window.__VORN__.invoke("held_echo", {{ round: {} }}))", round));
    ASSERT_TRUE(H->wait([] { return !H->held.empty(); }));
    // WebKit gives no sign when it drops its idle context: wait out its ten
    // seconds (and a little more), with no page message meanwhile.
    std::this_thread::sleep_for(11s);
    Json other = H->eval("main", R"(window.__VORN__.invoke("echo", { other: "Привет" }))");
    EXPECT_EQ(other["value"], Json({{"other", "Привет"}})) << other;
    std::function<void()> send;
    {
      std::lock_guard lock(H->mu);
      send = std::move(H->held.front());
      H->held.erase(H->held.begin());
    }
    send();
    Json answered = H->report(id);
    EXPECT_EQ(answered["value"], Json({{"round", round}})) << answered;
    Json after = H->eval("main", R"(window.__VORN__.invoke("echo", { after: true }))");
    EXPECT_EQ(after["value"], Json({{"after", true}})) << after;
  }
}

TEST(GtkShellAssets, ServesFilesAndTheEntryDocumentWithItsPolicy) {
  ASSERT_TRUE(H->wait_ready("main"));
  const char* probe = R"((async (path) => {
      const r = await fetch(path);
      return { status: r.status, type: r.headers.get("Content-Type"),
               policy: r.headers.get("Content-Security-Policy"), body: await r.text() };
    }))";
  Json missing = H->eval("main", fmt::format("{}(\"/launcher/settings\")", probe));
  ASSERT_EQ(missing["ok"], true) << missing;

  EXPECT_EQ(missing["value"]["status"], 200);
  EXPECT_EQ(missing["value"]["policy"], kPolicy);
  EXPECT_THAT(missing["value"]["body"].get<std::string>(), HasSubstr("<title>shell test</title>"));

  Json script = H->eval("main", fmt::format("{}(\"/app.js\")", probe));
  EXPECT_THAT(script["value"]["type"].get<std::string>(), HasSubstr("text/javascript"));
  EXPECT_EQ(script["value"]["policy"], nullptr);

  EXPECT_THAT(H->eval("main", fmt::format("{}(\"/about\")", probe))["value"]["body"].get<std::string>(),
              HasSubstr("about page"));
  EXPECT_THAT(H->eval("main", fmt::format("{}(\"/sub/\")", probe))["value"]["body"].get<std::string>(),
              HasSubstr("sub page"));

  // The policy is enforced on the entry document: of its inline scripts only
  // the one the policy names by its hash ran.
  EXPECT_EQ(H->eval("main", "typeof window.inlineRan")["value"], "undefined");
  EXPECT_EQ(H->eval("main", "window.hashedRan")["value"], true);
  // Module scripts are read as UTF-8.
  EXPECT_EQ(H->eval("main", "window.unicodeText")["value"], kUnicode);
  EXPECT_EQ(H->eval("main", "location.href")["value"], "vorn://localhost/index.html");
}

TEST(GtkShellAssets, KeepsThePolicyAcrossAReload) {
  ASSERT_TRUE(H->wait_ready("main"));
  const int before = H->ready_count("main");
  H->eval("main", "setTimeout(() => location.reload(), 0), true");
  ASSERT_TRUE(H->wait_ready("main", before + 1));
  EXPECT_EQ(H->eval("main", "typeof window.inlineRan")["value"], "undefined");
  EXPECT_EQ(H->eval("main", "window.hashedRan")["value"], true);
  EXPECT_EQ(H->eval("main", "window.unicodeText")["value"], kUnicode);
  EXPECT_EQ(H->eval("main", "location.href")["value"], "vorn://localhost/index.html");
}

struct NavigationLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> asked, allowed;
};

NavigationLog& navigation_log() {
  static NavigationLog log;
  return log;
}

std::string decision_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return "";
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

TEST(GtkShellAssets, RefusesNavigationAwayFromThePage) {
  ASSERT_TRUE(H->wait_ready("main"));
  auto& log = navigation_log();
  // The hook sees every navigation before the shell decides; a handler
  // connected after the shell's one runs only for what the shell let through.
  guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  gulong hook = 0, after = 0;
  WebKitWebView* view = nullptr;
  H->runtime.run_on_main([&] {
    view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(gtk_window_of("main"))));
    hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
          auto uri = decision_uri(WEBKIT_POLICY_DECISION(g_value_get_object(&params[1])),
                                  static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2])));
          auto& l = navigation_log();
          std::lock_guard lock(l.mu);
          if (!uri.empty()) l.asked.push_back(uri);
          l.cv.notify_all();
          return TRUE;
        },
        nullptr, nullptr);
    after = g_signal_connect(view, "decide-policy",
                                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                                  gpointer) -> gboolean {
                                     auto uri = decision_uri(d, t);
                                     auto& l = navigation_log();
                                     std::lock_guard lock(l.mu);
                                     if (!uri.empty()) l.allowed.push_back(uri);
                                     return FALSE;
                                   }),
                                   nullptr);
  });
  auto asked_for = [&](const std::string& uri) {
    std::unique_lock lock(log.mu);
    return log.cv.wait_for(lock, 20s, [&] { return std::count(log.asked.begin(), log.asked.end(), uri) > 0; });
  };
  auto was_allowed = [&](const std::string& uri) {
    H->runtime.run_on_main([] {});  // the emission that asked has finished
    std::lock_guard lock(log.mu);
    return std::count(log.allowed.begin(), log.allowed.end(), uri) > 0;
  };

  const int loads = H->ready_count("main");
  H->eval("main", R"((location.href = "http://127.0.0.1:47999/elsewhere", true))");
  ASSERT_TRUE(asked_for("http://127.0.0.1:47999/elsewhere"));
  EXPECT_FALSE(was_allowed("http://127.0.0.1:47999/elsewhere"));
  H->eval("main", R"((location.href = "data:text/html,<p>x</p>", true))");
  ASSERT_TRUE(asked_for("data:text/html,<p>x</p>"));
  EXPECT_FALSE(was_allowed("data:text/html,<p>x</p>"));
  EXPECT_EQ(H->eval("main", "location.href")["value"], "vorn://localhost/index.html");
  EXPECT_EQ(H->eval("main", "window.open('vorn://localhost/about') === null")["value"], true);

  // A navigation inside the page's origin is allowed and loads a fresh page.
  H->eval("main", R"((setTimeout(() => { location.href = "vorn://localhost/play?x=1"; }, 0), true))");
  ASSERT_TRUE(H->wait([&] { return H->ready["main"] > loads; }));
  EXPECT_TRUE(was_allowed("vorn://localhost/play?x=1"));
  EXPECT_EQ(H->eval("main", "location.href")["value"], "vorn://localhost/play?x=1");
  EXPECT_EQ(H->eval("main", "document.title")["value"], "shell test");
  H->runtime.run_on_main([&] {
    g_signal_remove_emission_hook(signal, hook);
    g_signal_handler_disconnect(view, after);
  });
  // Back on the entry document, as the other cases expect the page.
  const int away = H->ready_count("main");
  H->eval("main", R"((setTimeout(() => { location.href = "vorn://localhost/index.html"; }, 0), true))");
  ASSERT_TRUE(H->wait_ready("main", away + 1));
}

// --- permissions ---

TEST(GtkShellPermissions, ShellOperationsFollowTheTable) {
  ASSERT_TRUE(H->wait_ready("main"));
  WindowConfig overlay;
  overlay.label = "overlay";
  overlay.visible = false;
  ASSERT_TRUE(H->shell->create_window(overlay).ok());
  ASSERT_TRUE(H->wait_ready("overlay"));
  {
    std::lock_guard lock(H->mu);
    EXPECT_EQ(H->listen_state["main"], "listening");
    EXPECT_EQ(H->listen_state["overlay"], "refused: event.listen not allowed on window overlay");
  }

  struct Case {
    std::string label, command;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"main", "plugin:window|minimize", true, nullptr},
      {"main", "plugin:window|is_visible", true, false},
      {"main", "plugin:window|is_maximized", true, false},
      {"main", "plugin:window|start_dragging", true, nullptr},  // no button held: nothing to drag
      {"main", "plugin:event|unlisten", true, nullptr},
      {"main", "plugin:webview|internal_toggle_devtools", false,
       "webview.internal_toggle_devtools not allowed on window main"},
      {"main", "plugin:dialog|message", false, "dialog.message not allowed on window main"},
      {"main", "plugin:window|set_position", false, "window.set_position not allowed on window main"},
      {"main", "plugin:window|frobnicate", false, "window.frobnicate not supported"},
      {"main", "plugin:bogus", false, "Command plugin:bogus not found"},
      {"overlay", "plugin:window|minimize", false, "window.minimize not allowed on window overlay"},
      {"overlay", "plugin:window|is_visible", false, "window.is_visible not allowed on window overlay"},
      {"overlay", "plugin:dialog|open", false, "dialog.open not allowed on window overlay"},
      {"overlay", "who_am_i", true, "overlay"},  // the product's own commands work everywhere
  };
  for (const auto& c : cases) {
    Json r = H->eval(c.label, fmt::format("window.__VORN__.invoke({}, {{}})", Json(c.command).dump()));
    EXPECT_EQ(r["ok"], c.ok) << c.label << " " << c.command << ": " << r;
    EXPECT_EQ(r["value"], c.value) << c.label << " " << c.command;
  }
  EXPECT_EQ(H->count_command("plugin:window|minimize"), 0) << "shell operations never reach the handler";
  ASSERT_TRUE(H->shell->close("overlay").ok());
}

// --- events ---

TEST(GtkShellEvents, ReachListeningPagesInOrder) {
  ASSERT_TRUE(H->wait_ready("main"));
  // A listener that was removed again gets nothing.
  Json removed = H->eval("main", R"((async () => {
      const stop = await window.__VORN__.listen("other", (p) => window.__VORN__.invoke("event_seen", { payload: { other: p } }));
      stop();
      return true;
    })())");
  ASSERT_EQ(removed["ok"], true);

  std::size_t before;  // what earlier cases' events left
  {
    std::lock_guard lock(H->mu);
    before = H->events.size();
  }
  std::thread sender([] {  // from a worker, as the backend sends them
    H->shell->emit("other", Json("x"));
    for (int n = 1; n <= 3; ++n) H->shell->emit("test-event", Json({{"n", n}, {"text", kUnicode}}));
  });
  sender.join();
  ASSERT_TRUE(H->wait([&] { return H->events.size() >= before + 3; }));
  std::lock_guard lock(H->mu);
  ASSERT_EQ(H->events.size(), before + 3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(H->events[before + n - 1].label, "main");
    EXPECT_EQ(H->events[before + n - 1].payload, Json({{"n", n}, {"text", kUnicode}}));
  }
}

// A page gets an event only once it listens to it, and then every one in
// order. What the page is handed is seen through the pairs it takes apart.
TEST(GtkShellEvents, GoOnlyToPagesThatListen) {
  ASSERT_TRUE(H->wait_ready("main"));
  Json watch = H->eval("main", R"((() => {
      const iterate = Array.prototype[Symbol.iterator];
      window.handedQuiet = 0;
      window.stopWatching = () => { Array.prototype[Symbol.iterator] = iterate; };
      Array.prototype[Symbol.iterator] = function () {
        if (this[0] === "quiet-event") window.handedQuiet++;
        return iterate.call(this);
      };
      return true;
    })())");
  ASSERT_EQ(watch["ok"], true);
  // Each ends with an event the page hears, after all of them.
  auto send_and_wait = [&](const std::string& event, int first, int last) {
    std::size_t before;
    {
      std::lock_guard lock(H->mu);
      before = H->events.size();
    }
    std::thread sender([&] {  // from a worker, as the backend sends them
      for (int n = first; n <= last; ++n) H->shell->emit(event, Json({{"n", n}}));
      H->shell->emit("test-event", Json("mark"));
    });
    sender.join();
    return H->wait([&] { return H->events.size() > before; });  // called with the lock held
  };

  ASSERT_TRUE(send_and_wait("quiet-event", 1, 3));
  EXPECT_EQ(H->eval("main", "window.handedQuiet")["value"], 0) << "a page that does not listen was handed the event";

  Json listening = H->eval("main", R"((async () => {
      await window.__VORN__.listen("quiet-event", (p) => window.__VORN__.invoke("event_seen", { payload: { quiet: p } }));
      return true;
    })())");
  ASSERT_EQ(listening["ok"], true);
  {
    std::lock_guard lock(H->mu);
    H->events.clear();
  }
  ASSERT_TRUE(send_and_wait("quiet-event", 4, 6));
  ASSERT_TRUE(H->wait([] { return H->events.size() >= 4; }));
  EXPECT_EQ(H->eval("main", "window.handedQuiet")["value"], 3);
  H->eval("main", "window.stopWatching()");
  std::lock_guard lock(H->mu);
  ASSERT_EQ(H->events.size(), 4u);
  for (int n = 4; n <= 6; ++n) EXPECT_EQ(H->events[n - 4].payload, Json({{"quiet", {{"n", n}}}}));
  EXPECT_EQ(H->events[3].payload, Json("mark"));
}

// --- windows ---

TEST(GtkShellWindows, CreateShowMoveResizeQueryAndClose) {
  WindowConfig config;
  config.label = "overlay";
  config.title = "Overlay";
  config.x = 50;
  config.y = 60;
  config.width = 300;
  config.height = 200;
  config.visible = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.skip_taskbar = true;
  ASSERT_TRUE(H->shell->create_window(config).ok());
  EXPECT_TRUE(H->shell->has_window("overlay"));
  auto again = H->shell->create_window(config);
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error(), HasSubstr("already exists"));
  EXPECT_EQ(H->shell->is_visible("overlay").value(), false);

  ASSERT_TRUE(H->shell->show("overlay").ok());
  EXPECT_EQ(H->shell->is_visible("overlay").value(), true);
  ASSERT_TRUE(wait_window_signal("overlay", "map-event",
                                 [] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of("overlay"))); }));
  const Window xid = xid_of("overlay");
  ASSERT_NE(xid, 0u);
  auto states = net_wm_state(xid);
  EXPECT_THAT(states, ::testing::Contains("_NET_WM_STATE_ABOVE"));
  EXPECT_THAT(states, ::testing::Contains("_NET_WM_STATE_SKIP_TASKBAR"));

  ASSERT_TRUE(H->shell->set_position("overlay", 100, 120).ok());
  ASSERT_TRUE(H->shell->set_size("overlay", 320, 240).ok());
  EXPECT_TRUE(wait_window_signal("overlay", "configure-event", [] { return rect_is("overlay", {100, 120, 320, 240}); }))
      << "outer rect never became 100,120 320x240";

  ASSERT_TRUE(H->shell->focus("overlay").ok());
  EXPECT_TRUE(wait_window_signal("overlay", "notify::is-active", [] {
    return gtk_window_is_active(gtk_window_of("overlay"));
  }));
  EXPECT_EQ(H->shell->is_focused("overlay").value(), true);

  // A key grab elsewhere (a global hotkey while it is held) makes GTK think
  // the window lost the focus; the focus never moved, and so says the shell.
  {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(other, False);
    EXPECT_TRUE(wait_window_signal("overlay", "notify::has-toplevel-focus", [] {
      return !gtk_window_has_toplevel_focus(gtk_window_of("overlay"));
    })) << "GTK never saw the grab";
    EXPECT_EQ(H->shell->is_focused("overlay").value(), true);
    XUngrabKeyboard(other, CurrentTime);
    XCloseDisplay(other);
  }

  EXPECT_GT(input_shape_rectangles(xid), 0);
  ASSERT_TRUE(H->shell->set_click_through("overlay", true).ok());
  EXPECT_EQ(input_shape_rectangles(xid), 0) << "clicks would still land on the window";
  ASSERT_TRUE(H->shell->set_click_through("overlay", false).ok());
  EXPECT_GT(input_shape_rectangles(xid), 0);

  EXPECT_TRUE(H->shell->set_always_on_top("overlay", false).ok());
  EXPECT_TRUE(H->shell->set_focusable("overlay", false).ok());
  EXPECT_TRUE(H->runtime.run_on_main([] { return !gtk_window_get_accept_focus(gtk_window_of("overlay")); }));

  ASSERT_TRUE(H->shell->hide("overlay").ok());
  EXPECT_EQ(H->shell->is_visible("overlay").value(), false);
  ASSERT_TRUE(H->shell->close("overlay").ok());
  EXPECT_FALSE(H->shell->has_window("overlay"));
  auto gone = H->shell->show("overlay");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "window overlay not found");
  EXPECT_FALSE(H->shell->is_visible("overlay").ok());
}

TEST(GtkShellWindows, PopupAndClickThroughFromTheStart) {
  WindowConfig config;
  config.label = "overlay-indicator";
  config.x = 10;
  config.y = 10;
  config.width = 120;
  config.height = 40;
  config.decorations = false;
  config.transparent = true;
  config.focusable = false;
  config.click_through = true;
  config.override_redirect = true;
  ASSERT_TRUE(H->shell->create_window(config).ok());
  ASSERT_TRUE(wait_window_signal("overlay-indicator", "map-event",
                                 [] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of("overlay-indicator"))); }));
  const Window xid = xid_of("overlay-indicator");
  Display* d = xdisplay();
  bool override_redirect = H->runtime.run_on_main([&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, xid, &attributes);
    return attributes.override_redirect == True;
  });
  EXPECT_TRUE(override_redirect);
  EXPECT_EQ(input_shape_rectangles(xid), 0);
  ASSERT_TRUE(H->wait_ready("overlay-indicator"));
  EXPECT_EQ(H->eval("overlay-indicator", "window.__VORN__.label")["value"], "overlay-indicator");
  // Opened while the first page is still loading: its own page and policy.
  EXPECT_EQ(H->eval("overlay-indicator", "typeof window.inlineRan")["value"], "undefined");
  EXPECT_EQ(H->eval("overlay-indicator", "window.hashedRan")["value"], true);
  ASSERT_TRUE(H->shell->close("overlay-indicator").ok());
}

// The overlay and its badge follow the game's size both ways.
TEST(GtkShellWindows, OverlayWindowsShrinkAfterGrowing) {
  expect_overlay_windows_follow_placements({{100, 80, 1200, 900}, {40, 30, 640, 480}, {0, 0, 1920, 1080},
                                            {300, 200, 700, 500}, {10, 10, 34, 34}, {20, 20, 47, 47}});
}

TEST(GtkShellWindows, PrimaryMonitorAndScripts) {
  auto monitor = H->shell->primary_monitor();
  ASSERT_TRUE(monitor.has_value());
  EXPECT_GT(monitor->width, 0);
  EXPECT_GT(monitor->height, 0);
  EXPECT_GE(monitor->scale, 1.0);

  ASSERT_TRUE(H->wait_ready("main"));
  ASSERT_TRUE(H->shell->eval_script("main", "window.fromNative = 42;").ok());
  EXPECT_EQ(H->eval("main", "window.fromNative")["value"], 42);
  EXPECT_FALSE(H->shell->eval_script("nowhere", "1").ok());
}

// --- the real window on screen ---

struct Pixel {
  int r, g, b;
};

std::optional<std::vector<Pixel>> grab_screen_rect(const Rect& rect, const std::filesystem::path& file) {
  std::string out = file.string();
  gchar* argv[] = {const_cast<gchar*>("import"), const_cast<gchar*>("-window"), const_cast<gchar*>("root"),
                   const_cast<gchar*>(out.c_str()), nullptr};
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, nullptr) ||
      status != 0) {
    return std::nullopt;
  }
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
  if (!shot) return std::nullopt;
  std::vector<Pixel> pixels;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* data = gdk_pixbuf_get_pixels(shot);
  for (int y = rect.y; y < rect.y + rect.height && y < gdk_pixbuf_get_height(shot); ++y) {
    for (int x = rect.x; x < rect.x + rect.width && x < gdk_pixbuf_get_width(shot); ++x) {
      const guchar* p = data + y * stride + x * channels;
      pixels.push_back({p[0], p[1], p[2]});
    }
  }
  g_object_unref(shot);
  return pixels;
}

TEST(GtkShellScreenshot, TheMainWindowShowsThePage) {
  ASSERT_TRUE(H->wait_ready("main"));
  // Hidden again after the case, as the other cases expect the window.
  struct HideMain {
    ~HideMain() { EXPECT_TRUE(H->shell->hide("main").ok()); }
  } hide_after;
  // Out of the way of other tests' windows on the shared display, and raised.
  auto monitor = H->shell->primary_monitor();
  ASSERT_TRUE(monitor.has_value());
  const Rect want{monitor->width - 640 - 16, monitor->height - 480 - 16, 640, 480};
  ASSERT_TRUE(H->shell->set_position("main", want.x, want.y).ok());
  ASSERT_TRUE(H->shell->show("main").ok());
  ASSERT_TRUE(H->shell->focus("main").ok());
  ASSERT_TRUE(wait_window_signal("main", "configure-event", [&] { return rect_is("main", want); }));
  auto rect = H->shell->outer_rect("main");
  ASSERT_TRUE(rect.ok());

  const auto file = std::filesystem::path(std::getenv("HOME")) / "shot.png";
  bool page_seen = false;
  int blue = 0, other = 0;
  // Each try waits for the page to present two more frames first.
  for (int attempt = 0; attempt < 50 && !page_seen; ++attempt) {
    H->eval("main", "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
    auto pixels = grab_screen_rect(*rect, file);
    ASSERT_TRUE(pixels.has_value()) << "import failed";
    blue = other = 0;
    for (const auto& p : *pixels) {
      bool is_blue = std::abs(p.r - 31) < 8 && std::abs(p.g - 111) < 8 && std::abs(p.b - 235) < 8;
      (is_blue ? blue : other)++;
    }
    const int total = static_cast<int>(pixels->size());
    page_seen = blue > total / 2 && other > total / 100;  // background plus the drawn title
  }
  EXPECT_TRUE(page_seen) << "background pixels " << blue << ", others " << other;
}

// --- the folder picker ---

// Whether every icon of the dialog's path bar (the row of folder buttons)
// has arrived: the special folders' buttons get theirs asynchronously.
bool path_bar_drawn(GtkWidget* widget) {
  if (GTK_IS_IMAGE(widget)) {
    for (GtkWidget* up = widget; up; up = gtk_widget_get_parent(up)) {
      if (std::string_view(G_OBJECT_TYPE_NAME(up)) == "GtkPathBar")
        return gtk_image_get_storage_type(GTK_IMAGE(widget)) != GTK_IMAGE_EMPTY;
    }
    return true;
  }
  bool drawn = true;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && drawn; c = c->next) drawn = path_bar_drawn(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return drawn;
}

// The folder picker answers the chosen folder's name as it is, null when
// cancelled, and a refusal for a name that is not UTF-8 text (the page could
// only be told another folder). Chosen with a click, it leaves no critical.
TEST(GtkShellDialog, OpenAnswersTheChosenFolderOrNull) {
  ASSERT_TRUE(H->wait_ready("main"));
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    GtkWidget* dialog = nullptr;
  };
  static Seen seen;
  guint signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
  gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
        auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget)) {
          std::lock_guard lock(seen.mu);
          seen.dialog = widget;
          seen.cv.notify_all();
        }
        return TRUE;
      },
      nullptr, nullptr);
  auto next_dialog = [&]() -> GtkWidget* {
    std::unique_lock lock(seen.mu);
    seen.cv.wait_for(lock, 20s, [] { return seen.dialog != nullptr; });
    return std::exchange(seen.dialog, nullptr);
  };

  // Opens the picker, goes to `chosen` and presses its Select button.
  auto pick = [&](const std::filesystem::path& chosen) -> Json {
    std::filesystem::create_directories(chosen);
    int id = H->start_eval("main", R"(window.__VORN__.invoke("plugin:dialog|open", { directory: true, title: "Pick a folder" }))");
    GtkWidget* dialog = next_dialog();
    EXPECT_NE(dialog, nullptr);
    if (!dialog) return Json::object();
    // The press and the release of the real click below come from the X
    // server, once the dialog is shown there.
    static std::promise<void>* shown = nullptr;
    std::promise<void> shown_here;
    H->runtime.run_on_main([&] {
      GdkWindow* gdk = gtk_widget_get_window(dialog);
      if (gdk && gdk_window_is_viewable(gdk)) return shown_here.set_value();
      shown = &shown_here;
      g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         if (auto* told = std::exchange(shown, nullptr)) told->set_value();
                         return FALSE;
                       }),
                       nullptr);
    });
    EXPECT_EQ(shown_here.get_future().wait_for(20s), std::future_status::ready);
    H->runtime.run_on_main([&] {
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Pick a folder");
      EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    });
    // GTK's path bar frees the buttons of the folder it leaves without
    // cancelling their icon look-ups (3.24), so a folder change while the
    // start folder's icons are still on their way writes into freed
    // buttons. A player sees the dialog drawn before moving on: so does
    // the test.
    EXPECT_TRUE(wait_on_main([&] { return path_bar_drawn(dialog); }));
    H->runtime.run_on_main(
        [&] { gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chosen.c_str()); });
    // The chooser's own start folder tells of itself too: wait for this one.
    EXPECT_TRUE(wait_on_main([&] {
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      const bool there = folder && chosen == folder;
      g_free(folder);
      return there;
    }));
    int x = 0, y = 0;
    H->runtime.run_on_main([&] {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      GtkAllocation box{};
      gtk_widget_get_allocation(button, &box);
      gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
      x += box.x + box.width / 2;
      y += box.y + box.height / 2;
    });
    EXPECT_EQ(std::system(fmt::format("xdotool mousemove {} {} click 1", x, y).c_str()), 0);
    return H->report(id);
  };

  GtkCriticals criticals;
  const auto home = std::filesystem::path(std::getenv("HOME"));
  const auto chosen = home / "picked folder é";
  Json picked = pick(chosen);
  EXPECT_EQ(picked["ok"], true) << picked;
  EXPECT_EQ(picked["value"], chosen.string());
  Json refused = pick(home / "picked \xff\xfe folder");
  EXPECT_EQ(refused["ok"], false) << refused;
  EXPECT_EQ(refused["value"], kPathNotUtf8);
  H->runtime.run_on_main([] {});
  EXPECT_THAT(criticals.seen(), ::testing::IsEmpty());

  int id = H->start_eval("main", R"(window.__VORN__.invoke("plugin:dialog|open", { directory: true }))");
  GtkWidget* dialog = next_dialog();
  ASSERT_NE(dialog, nullptr);
  H->runtime.run_on_main([&] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
  Json cancelled = H->report(id);
  EXPECT_EQ(cancelled["ok"], true);
  EXPECT_EQ(cancelled["value"], nullptr);
  g_signal_remove_emission_hook(signal, hook);
}

// It opens at the folder the page names, and a path put into its location
// entry is chosen with Enter.
TEST(GtkShellDialog, OpensAtTheGivenFolderAndEnterChoosesATypedPath) {
  ASSERT_TRUE(H->wait_ready("main"));
  const auto home = std::filesystem::path(std::getenv("HOME"));
  Json picked = pick_typed_folder(home / "current install é", home / "typed place");
  EXPECT_EQ(picked["ok"], true) << picked;
  EXPECT_EQ(picked["value"], (home / "typed place").string());
}

// A typed folder and Enter answer that folder, whatever GTK's completion
// of it would be.
TEST(GtkShellDialog, EnterAnswersTheTypedFolderNotACompletionOfIt) {
  ASSERT_TRUE(H->wait_ready("main"));
  check_enter_answers_the_typed_path(std::getenv("HOME"));
}

TEST(GtkShellDialog, TypingPastAFolderNotMadeYetLogsNothingCritical) {
  ASSERT_TRUE(H->wait_ready("main"));
  check_typing_past_a_missing_folder(std::getenv("HOME"));
}

}  // namespace
}  // namespace vm::platform::linux_shell::testing_shell

int main(int argc, char** argv) {
  // The cases ask for the focus, place windows and read the screen: on a
  // shared display another test's windows and focus requests would get in
  // the way.
  std::unique_ptr<vm::test::PrivateDisplay> display;
  return vm::platform::linux_shell::testing_shell::run_shell_tests(argc, argv, [&] {
    display = std::make_unique<vm::test::PrivateDisplay>();
    return 0;
  });
}
