#include "platform/linux/main_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/sanitizer_hooks.hpp"
#include "platform/linux/page_channel.hpp"

namespace vm::platform::linux_shell {

void post_main(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  // GLib's lock around its sources is not seen by the thread sanitizer.
  sanitizer::released(task);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        sanitizer::acquired(data);
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void expect_main_thread([[maybe_unused]] std::thread::id main, [[maybe_unused]] const char* what) {
#ifdef VM_THREAD_CHECKS
  if (std::this_thread::get_id() == main) return;
  std::fprintf(stderr, "vornmarch: %s off the main thread\n", what);
  std::abort();
#endif
}

// The message's reply. Replies are used and released on the main thread only,
// where WebKit's script contexts live.
struct ReplySlot::Held {
  Held(WebKitScriptMessageReply* message_reply, std::thread::id main_thread)
      : reply(webkit_script_message_reply_ref(message_reply)), main(main_thread) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  WebKitScriptMessageReply* reply;
  std::thread::id main;
  ~Held() {
    expect_main_thread(main, "a page message's reply released");
    webkit_script_message_reply_unref(reply);
  }
  // The answer goes as the reply's error text: plain text, which the channel
  // script reads back. A reply value would be a script value, and WebKit
  // reads it in its shared script context of the moment, whichever context
  // it was made in; that context is dropped after ten idle seconds and a new
  // one made. A value made in the message's context and sent later is then
  // read by another virtual machine, whose string table keeps the value's
  // string after the value's own machine has freed it (and crashes there).
  void send(const std::string& envelope) const {
    expect_main_thread(main, "a page message answered");
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
  }

  // Whichever thread lets the last reference go (a worker whose answer the
  // main thread has sent meanwhile, a page's delivery ended on a worker), the
  // release happens on the main thread.
  static std::shared_ptr<Held> make(WebKitScriptMessageReply* reply, std::thread::id main) {
    return std::shared_ptr<Held>(new Held(reply, main), [main](Held* held) {
      if (std::this_thread::get_id() == main) {
        delete held;
      } else {
        post_main([held] { delete held; });
      }
    });
  }
};

ReplySlot::ReplySlot(WebKitScriptMessageReply* reply, std::thread::id main, std::shared_ptr<PageDelivery> delivery,
                     PageDelivery::PageRef page)
    : held_(Held::make(reply, main)),
      main_(main),
      delivery_(std::move(delivery)),
      page_(std::move(page)) {}

ReplySlot::~ReplySlot() { answer(false, Json("the call ended without an answer")); }

void ReplySlot::answer(bool ok, Json value) {
  if (answered_.exchange(true)) return;
  // Only the first answer gets here, so the references are handed on once.
  std::function<void()> send = [held = std::exchange(held_, nullptr), envelope = reply_envelope(ok, std::move(value))] {
    held->send(envelope);
  };
  if (delivery_->hold_answer(page_, std::move(send))) return;
  if (std::this_thread::get_id() == main_) {
    send();
  } else {
    post_main(std::move(send));
  }
}

}  // namespace vm::platform::linux_shell
