#pragma once
// The shell's work runs on the GTK main thread; these bring it there from any
// thread and the answer of a page's message back to its page.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <webkit2/webkit2.h>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "platform/linux/page_delivery.hpp"

namespace vm::platform::linux_shell {

// Runs `fn` once on the GTK main thread, whichever thread calls.
void post_main(std::function<void()> fn);

// WebKit and JavaScriptCore objects may be touched on the main thread only:
// where one is touched elsewhere, builds with thread checks say what and stop
// there, rather than crash later inside the engine.
void expect_main_thread(std::thread::id main, const char* what);

// Where the shell's loop is: tasks for a loop that ended are not run.
enum class LoopState : int { not_started, running, stopped };
using LoopFlag = std::shared_ptr<std::atomic<LoopState>>;

// Runs work on the main thread and waits for its result; the caller's own
// work when called there. `fallback` when the loop has ended.
class MainThreadCalls {
 public:
  MainThreadCalls(Runtime& runtime, LoopFlag loop) : runtime_(runtime), loop_(std::move(loop)) {}

  template <typename R, typename F>
  R on_main(F&& fn, R fallback = R(Error{"the shell is not running"})) {
    if (runtime_.on_main_thread()) return fn();
    if (loop_->load() == LoopState::stopped) return fallback;
    try {
      return runtime_.run_on_main(fn);
    } catch (...) {
      return fallback;  // the loop ended before the task ran
    }
  }

  // `fn(window)` on the main thread for the window `find(label)` finds.
  template <typename Find, typename F>
  Status with_window(Find&& find, std::string_view label, F&& fn) {
    return on_main<Status>([&]() -> Status {
      auto* w = find(label);
      if (!w) return fail("window {} not found", label);
      fn(*w);
      return {};
    });
  }

  template <typename T, typename Find, typename F>
  Result<T> query_window(Find&& find, std::string_view label, F&& fn) {
    return on_main<Result<T>>([&]() -> Result<T> {
      auto* w = find(label);
      if (!w) return fail("window {} not found", label);
      return T(fn(*w));
    });
  }

 private:
  Runtime& runtime_;
  LoopFlag loop_;
};

// The answer channel of one page message: exactly one reply, from any thread.
// A slot dropped without an answer rejects the call, so no page promise hangs.
// The answer reaches the page after the events queued for it before (see
// PageDelivery::hold_answer).
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, std::thread::id main, std::shared_ptr<PageDelivery> delivery,
            PageDelivery::PageRef page);
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot();

  void answer(bool ok, Json value);

 private:
  struct Held;
  std::shared_ptr<Held> held_;
  std::thread::id main_;
  std::shared_ptr<PageDelivery> delivery_;
  PageDelivery::PageRef page_;
  std::atomic<bool> answered_{false};
};

}  // namespace vm::platform::linux_shell
