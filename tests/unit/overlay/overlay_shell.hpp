/*
 * Answers the platform::Shell calls from plain sets and strings, so that a test can drive the
 * overlay code and then read back what it did. An operation goes through record, which logs its
 * line and decides success, and changes the window sets only after that. Queries go through check,
 * which decides in the same way but logs nothing. The sets and logs are shared behind one mutex,
 * while failing, configs and see_through are plain fields for the test to use directly. Tests
 * usually let the code run, then drain the log with take_calls and compare whole lists, so the
 * wording and order of the lines matter.
 */
#pragma once
// A windowless shell for the overlay's tests: it keeps which windows exist,
// are visible and have the focus, and records every window operation with
// its arguments ("set_position overlay 10 20", "show overlay-indicator").
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/shell.hpp"

namespace vm::test {

class OverlayShell : public platform::Shell {
 public:
  // Holds the names passed to record and check, which are not always the words in the log:
  // "set_always_on_top" is logged as "on_top" and "eval_script" as "signal". raise_above,
  // is_maximized, outer_rect, emit and quit never look here.
  std::set<std::string> failing;  // operations that fail ("is_visible", "create_window", ...)
  // The last config given for each label; close leaves it in place, so it can still be read
  // afterwards.
  std::map<std::string, platform::WindowConfig> configs;
  bool see_through = false;  // what every window answers to shows_through

  // Raises above another program's window, kept apart from the other calls:
  // "overlay 77".
  std::vector<std::string> take_raises() {
    std::lock_guard lock(mu_);
    // Reading and emptying happen under one lock, so no line is lost in between, and the next call
    // returns only what came later.
    return std::exchange(raises_, {});
  }

  // Changes the focus from outside, as a player's click would: nothing is logged and the window
  // need not exist.
  void set_focused(const std::string& label, bool on) {
    std::lock_guard lock(mu_);
    if (on) focused_.insert(label);
    else focused_.erase(label);
  }
  bool visible(const std::string& label) const {
    std::lock_guard lock(mu_);
    return visible_.count(label) > 0;
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

  Status create_window(const platform::WindowConfig& config) override {
    // record takes mu_ itself and the mutex is not recursive, so it has to run before the lock
    // below. No label is passed because the window does not exist yet and the "not found" test
    // would refuse it.
    VM_TRY(record("create_window " + config.label, "create_window"));
    std::lock_guard lock(mu_);
    windows_.insert(config.label);
    configs[config.label] = config;
    return {};
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    return windows_.count(std::string(label)) > 0;
  }
  Status show(std::string_view label) override {
    VM_TRY(op("show", label));
    std::lock_guard lock(mu_);
    visible_.insert(std::string(label));
    return {};
  }
  Status hide(std::string_view label) override {
    VM_TRY(op("hide", label));
    std::lock_guard lock(mu_);
    visible_.erase(std::string(label));
    // A hidden window cannot keep the focus, so a later is_focused answers false until something
    // focuses it again.
    focused_.erase(std::string(label));
    return {};
  }
  Status close(std::string_view label) override {
    VM_TRY(op("close", label));
    std::lock_guard lock(mu_);
    windows_.erase(std::string(label));
    visible_.erase(std::string(label));
    return {};
  }
  Status focus(std::string_view label) override {
    VM_TRY(op("focus", label));
    std::lock_guard lock(mu_);
    focused_.insert(std::string(label));
    return {};
  }
  Status focus_for_input(std::string_view label, std::uint32_t input_time) override {
    // The line carries the press time, but the operation fails under the same name as focus, so
    // one entry in failing covers both.
    VM_TRY(record(fmt::format("focus {} at {}", label, input_time), "focus", label));
    std::lock_guard lock(mu_);
    focused_.insert(std::string(label));
    return {};
  }
  Status raise_above(std::string_view label, std::uint64_t foreign_window) override {
    // Does not use record: the line goes to raises_, even for a missing window, and the failing
    // set is not consulted.
    std::lock_guard lock(mu_);
    raises_.push_back(fmt::format("{} {}", label, foreign_window));
    if (!windows_.count(std::string(label))) return fail("window {} not found", label);
    return {};
  }
  Status minimize(std::string_view label) override { return op("minimize", label); }
  Status maximize(std::string_view label) override { return op("maximize", label); }
  Status unmaximize(std::string_view label) override { return op("unmaximize", label); }
  Result<bool> is_maximized(std::string_view) override { return false; }
  Result<bool> is_visible(std::string_view label) override {
    // A missing window is an error here, while an existing but hidden one is a plain false;
    // callers have to handle both.
    VM_TRY(check("is_visible", label));
    std::lock_guard lock(mu_);
    return visible_.count(std::string(label)) > 0;
  }
  Result<bool> shows_through(std::string_view label) override {
    VM_TRY(check("shows_through", label));
    return see_through;
  }
  Result<bool> is_focused(std::string_view label) override {
    VM_TRY(check("is_focused", label));
    std::lock_guard lock(mu_);
    return focused_.count(std::string(label)) > 0;
  }
  Status set_position(std::string_view label, int x, int y) override {
    return record(fmt::format("set_position {} {} {}", label, x, y), "set_position", label);
  }
  Status set_size(std::string_view label, int w, int h) override {
    return record(fmt::format("set_size {} {} {}", label, w, h), "set_size", label);
  }
  Result<platform::Rect> outer_rect(std::string_view) override { return platform::Rect{}; }
  Status set_always_on_top(std::string_view label, bool on) override {
    return record(fmt::format("on_top {} {}", label, on), "set_always_on_top", label);
  }
  Status set_focusable(std::string_view label, bool on) override {
    return record(fmt::format("focusable {} {}", label, on), "set_focusable", label);
  }
  Status set_click_through(std::string_view label, bool on) override {
    return record(fmt::format("click_through {} {}", label, on), "set_click_through", label);
  }
  Status eval_script(std::string_view label, const std::string& script) override {
    // Cuts the script down to one boolean, so the log reads "signal overlay true" and not the
    // whole script. A script without this exact assignment is logged as false.
    const bool shown = script.find("__VORN_OVERLAY_VISIBLE__=true") != std::string::npos;
    return record(fmt::format("signal {} {}", label, shown), "eval_script", label);
  }
  void emit(std::string_view, const Json&) override {}
  std::optional<platform::MonitorInfo> primary_monitor() override {
    // The result is an optional, so a scripted failure is an empty one and carries no error text.
    if (failing.count("primary_monitor")) return std::nullopt;
    return platform::MonitorInfo{2560, 1440, 1.25};
  }
  void quit() override {}

 private:
  Status op(std::string_view name, std::string_view label) {
    return record(fmt::format("{} {}", name, label), name, label);
  }
  // Queries are not recorded; a missing window fails like the real shell.
  Status check(std::string_view name, std::string_view label) {
    std::lock_guard lock(mu_);
    // Tested before the failing set, so a missing window reports "not found" even when the query
    // is also set to fail.
    if (!windows_.count(std::string(label))) return fail("window {} not found", label);
    if (failing.count(std::string(name))) return fail("{} failed", name);
    return {};
  }
  Status record(std::string line, std::string_view name, std::string_view label = {}) {
    std::lock_guard lock(mu_);
    // Logged before either test, so an operation that fails still appears in take_calls. An empty
    // label skips the window test.
    calls_.push_back(std::move(line));
    if (!label.empty() && !windows_.count(std::string(label))) return fail("window {} not found", label);
    if (failing.count(std::string(name))) return fail("{} failed", name);
    return {};
  }

  // Mutable because visible is const and still has to lock.
  mutable std::mutex mu_;
  std::set<std::string> windows_, visible_, focused_;
  std::vector<std::string> calls_, raises_;
};

}  // namespace vm::test
