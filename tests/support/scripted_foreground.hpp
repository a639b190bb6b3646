/*
 * Answers platform queries from values the test has set and keeps a list of activation requests,
 * all under one mutex so the test may change them while another thread asks.
 */
#pragma once
// A foreground-window service for tests: the window in front, each window's
// client rectangle and the focus hand-backs are set and read by the test.
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foreground.hpp"

namespace vm::test {

class ScriptedForeground : public platform::ForegroundWindows {
 public:
  void set_front(std::optional<platform::ForegroundWindow> window) {
    std::lock_guard lock(mu_);
    front_ = window;
  }
  // Passing no rectangle forgets the window, after which client_rect() answers as for a window
  // that was never set.
  void set_rect(platform::ForeignWindowId window, std::optional<platform::ScreenRect> rect) {
    std::lock_guard lock(mu_);
    if (rect) rects_[window] = *rect;
    else rects_.erase(window);
  }
  std::vector<platform::ForeignWindowId> activations() const {
    std::lock_guard lock(mu_);
    return activations_;
  }

  std::optional<platform::ForegroundWindow> foreground() override {
    std::lock_guard lock(mu_);
    return front_;
  }
  std::optional<platform::ScreenRect> client_rect(platform::ForeignWindowId window) override {
    std::lock_guard lock(mu_);
    auto it = rects_.find(window);
    if (it == rects_.end()) return std::nullopt;
    return it->second;
  }
  // Succeeds for any id and leaves front_ as it was; a test that wants the window in front
  // afterwards calls set_front() itself.
  bool activate(platform::ForeignWindowId window) override {
    std::lock_guard lock(mu_);
    activations_.push_back(window);
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::optional<platform::ForegroundWindow> front_;
  std::map<platform::ForeignWindowId, platform::ScreenRect> rects_;
  std::vector<platform::ForeignWindowId> activations_;
};

}  // namespace vm::test
