#pragma once
// The page channel: the script injected into every page before its own
// scripts (window.__VORN__), the messages it posts, the answers it takes and
// the scripts that push events into it.
#include <span>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vm::platform::linux_shell {

// The script message handler the channel posts to (with reply).
inline constexpr std::string_view kMessageHandlerName = "vorn";
inline constexpr std::string_view kInvalidKeyText = "invalid invoke key";

// The channel script for one window: the invoke key, the label and the
// window's start answers (an object by command name, see
// GtkShell::set_start_answers_handler) are baked in. The page reads the
// answers as __VORN__.startAnswers.
std::string channel_script(std::string_view invoke_key, std::string_view window_label,
                           const Json& start_answers = Json::object());

struct ChannelMessage {
  std::string command;
  ArgPayload args;
};

// A posted message is a JSON text {key, cmd, args, bytes}. A message whose key
// is not the run's invoke key is refused with kInvalidKeyText.
Result<ChannelMessage> parse_channel_message(std::string_view text, std::string_view invoke_key);

// The answer the channel script unpacks (the text of the reply's error, see
// ReplySlot): {"ok":true,"value":v} resolves the page's promise with v;
// {"ok":false,"error":e} rejects it with e. The value is written straight into
// the envelope's text and let go of as it is.
std::string reply_envelope(bool ok, Json&& value);

// One event as the page's channel takes it among others: ["name",payload].
std::string emit_entry(std::string_view event, const Json& payload);
// The events of `entries` (emit_entry texts) as one JSON text, in order.
std::string emit_batch(std::span<const std::string_view> entries);
// The function body that hands a batch (its argument `events`) to the
// window's listeners in order, each as its own event. It is the same text
// for every batch, so the page compiles it once and keeps no batch's text.
inline constexpr std::string_view kEmitBatchBody = "const v = window.__VORN__; if (v) v.__emitAll(events);";

}  // namespace vm::platform::linux_shell
