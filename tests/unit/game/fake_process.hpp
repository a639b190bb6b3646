#pragma once
// A child process stand-in for the session tests: its end is released by the
// test, its pipes deliver scripted chunks, and kill() is recorded.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/process.hpp"

namespace vm::test {

class ScriptedPipe : public platform::InputPipe {
 public:
  explicit ScriptedPipe(std::deque<std::string> chunks, bool fail_at_end = false)
      : chunks_(std::move(chunks)), fail_at_end_(fail_at_end) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    if (chunks_.empty()) {
      if (fail_at_end_) return fail_text("Input/output error");
      return std::size_t{0};
    }
    std::string& front = chunks_.front();
    std::size_t n = std::min(buffer.size(), front.size());
    std::copy_n(front.begin(), n, buffer.begin());
    front.erase(0, n);
    if (front.empty()) chunks_.pop_front();
    return n;
  }

 private:
  std::deque<std::string> chunks_;
  bool fail_at_end_;
};

// The test's side of a FakeChild; it outlives the child, which the session
// watcher destroys once the game has ended.
struct FakeChildControl {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  int kills = 0;
  std::string kill_error;

  void end() {
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  }
  void fail_kills_with(std::string text) {
    std::lock_guard lock(mu);
    kill_error = std::move(text);
  }
  int kill_count() {
    std::lock_guard lock(mu);
    return kills;
  }
};

class FakeChild : public platform::ChildProcess {
 public:
  FakeChild(std::uint32_t pid, std::shared_ptr<FakeChildControl> control)
      : pid_(pid), control_(std::move(control)) {}
  std::uint32_t pid() const override { return pid_; }
  std::unique_ptr<platform::InputPipe> take_stdout() override {
    return std::make_unique<ScriptedPipe>(std::deque<std::string>{});
  }
  std::unique_ptr<platform::InputPipe> take_stderr() override {
    return std::make_unique<ScriptedPipe>(std::deque<std::string>{});
  }
  Result<int> wait() override {
    std::unique_lock lock(control_->mu);
    control_->cv.wait(lock, [&] { return control_->ended; });
    return 0;
  }
  Status kill() override {
    std::lock_guard lock(control_->mu);
    ++control_->kills;
    if (!control_->kill_error.empty()) return fail_text(control_->kill_error);
    control_->ended = true;
    control_->cv.notify_all();
    return {};
  }

 private:
  std::uint32_t pid_;
  std::shared_ptr<FakeChildControl> control_;
};

// A fake child and its control.
inline std::pair<std::unique_ptr<FakeChild>, std::shared_ptr<FakeChildControl>> make_fake_child(std::uint32_t pid) {
  auto control = std::make_shared<FakeChildControl>();
  return {std::make_unique<FakeChild>(pid, control), control};
}

}  // namespace vm::test
