#pragma once
// Holds a shell window's page inside an event listener, for tests of what
// waits while a page is behind.
#include <condition_variable>
#include <mutex>
#include <string>

#include "integration/platform/shell_harness.hpp"

namespace vm::platform::linux_shell::testing_shell {

// Holds the page inside a listener: its "gate" listener opens an alert that
// the test keeps open, so the page takes nothing until it is let go. The
// listener goes with the gate: a next test's gate must open one alert only.
class PageGate {
 public:
  explicit PageGate(std::string label = "main") : label_(std::move(label)) {
    Json done = H->eval(label_, R"((async () => {
        window.__gateUnlisten = await window.__VORN__.listen("gate", () => alert("held"));
        return true;
      })())");
    EXPECT_EQ(done["ok"], true) << done.dump();
    H->runtime.run_on_main([this] {
      view_ = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(gtk_window_of(label_))));
      handler_ = g_signal_connect(view_, "script-dialog", G_CALLBACK(&PageGate::on_dialog), this);
    });
  }
  ~PageGate() {
    release();
    Json gone = H->eval(label_, R"((() => {
        window.__gateUnlisten();
        delete window.__gateUnlisten;
        return true;
      })())");
    EXPECT_EQ(gone["ok"], true) << gone.dump();
    H->runtime.run_on_main([this] { g_signal_handler_disconnect(view_, handler_); });
  }

  // Sends "gate" and waits until the page is held inside its listener.
  void close() {
    H->shell->emit("gate", nullptr);
    wait_held();
  }

  // Waits until the page is held in an alert of any listener's.
  void wait_held() {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 30s, [&] { return dialog_ != nullptr; })) << "the page never opened the alert";
  }

  void release() {
    H->runtime.run_on_main([this] {
      std::lock_guard lock(mu_);
      if (!dialog_) return;
      webkit_script_dialog_close(dialog_);
      webkit_script_dialog_unref(dialog_);
      dialog_ = nullptr;
    });
  }

 private:
  static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<PageGate*>(data);
    std::lock_guard lock(self->mu_);
    self->dialog_ = webkit_script_dialog_ref(dialog);
    self->cv_.notify_all();
    return TRUE;
  }

  std::string label_;
  WebKitWebView* view_ = nullptr;
  gulong handler_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  WebKitScriptDialog* dialog_ = nullptr;
};

}  // namespace vm::platform::linux_shell::testing_shell
