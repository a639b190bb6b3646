/*
 * Implements the shell interface on top of one private helper: operations pass their name and
 * window label to record(), which logs the call and then fails it if the test named that operation
 * in `failing`. The log and the set of windows are guarded by mu_. The two public sets are plain
 * members, to be filled before other threads use the shell.
 */
#pragma once
// A shell without windows for tests: it records every call as one line
// ("show main", "maximize overlay", "emit download:progress") and answers
// from settable state. A window exists when it was created or added.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/shell.hpp"

namespace vm::test {

class RecordingShell : public platform::Shell {
 public:
  // Operations named here ("show", "focus", "is_maximized", ...) fail.
  std::set<std::string> failing;
  // maximize() and unmaximize() only log and leave this set alone; a test changes it by hand.
  std::set<std::string> maximized;  // labels that answer is_maximized = true

  void add_window(std::string label) {
    std::lock_guard lock(mu_);
    windows_.insert(std::move(label));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  Status create_window(const platform::WindowConfig& config) override {
    // A failed creation adds no window, though the attempt is logged. record() and add_window()
    // lock mu_ one after the other; holding it here would deadlock.
    if (auto s = record("create_window", config.label); !s) return s;
    add_window(config.label);
    return {};
  }
  // Not logged. close() and hide() do not take a label out, so a window once added stays known.
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    return windows_.count(std::string(label)) > 0;
  }
  Status show(std::string_view label) override { return record("show", label); }
  Status hide(std::string_view label) override { return record("hide", label); }
  Status close(std::string_view label) override { return record("close", label); }
  Status focus(std::string_view label) override { return record("focus", label); }
  Status minimize(std::string_view label) override { return record("minimize", label); }
  Status maximize(std::string_view label) override { return record("maximize", label); }
  Status unmaximize(std::string_view label) override { return record("unmaximize", label); }
  Result<bool> is_maximized(std::string_view label) override {
    if (auto s = record("is_maximized", label); !s) return std::move(s).take_error();
    return maximized.count(std::string(label)) > 0;
  }
  Result<bool> is_visible(std::string_view label) override {
    // Logged and able to fail like the other queries, but otherwise true for any label, even one
    // never added.
    if (auto s = record("is_visible", label); !s) return std::move(s).take_error();
    return true;
  }
  Result<bool> is_focused(std::string_view label) override {
    if (auto s = record("is_focused", label); !s) return std::move(s).take_error();
    return true;
  }
  // Coordinates, sizes and flags are dropped: the log shows that the call came, not with which
  // values.
  Status set_position(std::string_view label, int, int) override { return record("set_position", label); }
  Status set_size(std::string_view label, int, int) override { return record("set_size", label); }
  Result<platform::Rect> outer_rect(std::string_view label) override {
    if (auto s = record("outer_rect", label); !s) return std::move(s).take_error();
    return platform::Rect{};
  }
  Status set_always_on_top(std::string_view label, bool) override { return record("set_always_on_top", label); }
  Status set_focusable(std::string_view label, bool) override { return record("set_focusable", label); }
  Status set_click_through(std::string_view label, bool) override { return record("set_click_through", label); }
  Status eval_script(std::string_view label, const std::string&) override { return record("eval_script", label); }
  // The failure status is thrown away, as emit has no result; naming "emit" in `failing` has no
  // effect, and the payload is not kept.
  void emit(std::string_view event, const Json&) override { (void)record("emit", event); }
  std::optional<platform::MonitorInfo> primary_monitor() override { return platform::MonitorInfo{1920, 1080, 1.0}; }
  void quit() override { (void)record("quit", ""); }

 private:
  // Logs first and fails second, so failed calls show up in calls() too. `failing` is matched by
  // operation alone: "show" there fails show for all labels. An empty subject leaves no trailing
  // blank, so quit() is logged as "quit".
  Status record(std::string_view op, std::string_view subject) {
    std::lock_guard lock(mu_);
    calls_.push_back(subject.empty() ? std::string(op) : fmt::format("{} {}", op, subject));
    if (failing.count(std::string(op))) return fail("{} failed", op);
    return {};
  }

  mutable std::mutex mu_;
  std::set<std::string> windows_;
  std::vector<std::string> calls_;
};

}  // namespace vm::test
