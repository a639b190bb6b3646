#pragma once
// Windows load their pages one after another: two loads started together
// while the shared web process starts (the first window's, or anew after it
// ended) can hang it, one page stopping after its commit and the other never
// starting, which leaves both windows blank.
//
// The queue only decides; the shell starts the loads it hands out, tells it
// what the views report, and wakes it once `kPatienceMs` after each load it
// started. A load that has not finished by then holds up no other: the next
// goes on beside it.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vm::platform::linux_shell {

class PageLoadQueue {
 public:
  static constexpr std::uint32_t kPatienceMs = 20'000;

  // A load for the shell to start now. `hand_over`: its document comes with
  // the load (see the web context). `ticket` names this start for timed_out().
  struct Load {
    std::string label;
    bool hand_over = false;
    std::uint64_t ticket = 0;
  };

  // The window's page is to be loaded. A window already waiting keeps its
  // place; the one loading (its web process ended meanwhile) starts anew.
  std::optional<Load> queue(const std::string& label, bool hand_over);
  // The view reports the start of a load (LOAD_STARTED).
  void started(const std::string& label);
  // The view reports a load finished (or failed). Only the load handed out
  // last counts, once it started: a late end of one it replaced does not.
  std::optional<Load> finished(const std::string& label);
  // The window is gone: it holds up no other.
  std::optional<Load> removed(const std::string& label);
  // The wake-up for the load handed out with `ticket`.
  std::optional<Load> timed_out(std::uint64_t ticket);

  bool loading(const std::string& label) const { return !waiting_.empty() && waiting_.front().label == label; }

 private:
  struct Waiting {
    std::string label;
    bool hand_over = false;
  };
  std::optional<Load> start_front();

  std::deque<Waiting> waiting_;  // the first one's page is loading
  std::uint64_t tickets_ = 0;
  std::uint64_t current_ = 0;  // ticket of the load of the first one
  bool started_ = false;       // whether that load has been seen starting
};

}  // namespace vm::platform::linux_shell
