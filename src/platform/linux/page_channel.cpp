/*
 * Builds the script that gives a page its channel to the shell, and handles the texts that cross
 * it in both directions. A call leaves the page as JSON text carrying the invoke key;
 * parse_channel_message() checks it and yields the command with its arguments, and
 * reply_envelope() forms the text that settles the page's promise. Events go the other way:
 * emit_entry() makes a name and payload pair, emit_batch() joins such pairs into an array, and the
 * script's __emitAll hands them to the listeners one by one. The functions share no mutable state.
 */
#include "platform/linux/page_channel.hpp"

#include <utility>

namespace vm::platform::linux_shell {
namespace {

// Runs in the page's world before any page script. The key and the post
// function stay in this closure; __VORN__ is frozen and cannot be replaced.
constexpr std::string_view kChannelTemplate = R"JS((() => {
  "use strict";
  const KEY = @KEY@;
  const LABEL = @LABEL@;
  const START_ANSWERS = @ANSWERS@;
  const handler = window.webkit.messageHandlers[@HANDLER@];
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify, parse = JSON.parse;
  const ANSWER_START = '{"ok":';
  const listeners = new Map();  // event name -> [{id, callback}]
  // Subscriptions asked for and not yet answered, each with the payloads of
  // its event that came meanwhile: an event sent once the shell has the
  // request reaches the new listener, whichever of the two the page sees first.
  const asked = new Set();
  let nextListenerId = 1;

  function invoke(cmd, args) {
    let message;
    try {
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      message = stringify({ key: KEY, cmd: String(cmd), bytes, args: bytes || args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    // The shell's answer comes as the text of an error: the message of the
    // rejection WebKit makes of it.
    return post(message).then(answered, (e) => {
      const text = e && e.message;
      if (typeof text === "string" && text.startsWith(ANSWER_START)) return answered(text);
      throw String(text ? text : e);
    });
  }

  function answered(text) {
    const answer = parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  function deliver(callback, payload) {
    try {
      callback(payload);
    } catch (e) {
      console.error(e);
    }
  }

  function listen(event, callback) {
    const name = String(event);
    const pending = { name, early: [] };
    asked.add(pending);
    return invoke("plugin:event|listen", { event: name }).then(() => {
      asked.delete(pending);
      const id = nextListenerId++;
      listeners.set(name, [...(listeners.get(name) || []), { id, callback }]);
      for (const payload of pending.early) deliver(callback, payload);
      return () => {
        const current = listeners.get(name) || [];
        const left = current.filter((listener) => listener.id !== id);
        if (left.length === current.length) return;
        if (left.length > 0) listeners.set(name, left);
        else listeners.delete(name);
        invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(() => {});
      };
    }, (e) => {
      asked.delete(pending);
      throw e;
    });
  }

  // A flood of events comes through here: nothing is made per event but
  // what the listeners make.
  function emit(event, payload) {
    if (asked.size > 0) {
      for (const pending of asked) {
        if (pending.name === event) pending.early.push(payload);
      }
    }
    // An event's list of listeners is replaced, never changed, when one comes
    // or goes: one that goes during the delivery still hears this event.
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (let i = 0; i < forEvent.length; i++) deliver(forEvent[i].callback, payload);
  }

  Object.defineProperty(window, "__VORN__", {
    value: Object.freeze({
      label: LABEL,
      startAnswers: START_ANSWERS,
      invoke,
      listen,
      // A batch from the shell: a JSON text of [name, payload] pairs.
      __emitAll: (text) => {
        for (const [name, payload] of parse(text)) emit(name, payload);
      },
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Only the element that carries the marker drags, so buttons inside a title
  // bar keep their clicks. The move starts once the held pointer has travelled
  // a few pixels, as in a native title bar: a move started on the press would
  // let the window manager take the pointer, and with it the second click of
  // a double click, whenever the page answers late. The shell starts the move
  // only while the button is still down.
  const DRAG_THRESHOLD = 4;
  const isDragRegion = (t) => t instanceof Element && t.hasAttribute("data-vorn-drag-region");
  let pressedAt = null;
  document.addEventListener("mousedown", (e) => {
    pressedAt = e.button === 0 && isDragRegion(e.target) ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  document.addEventListener("mousemove", (e) => {
    if (!pressedAt) return;
    if ((e.buttons & 1) === 0) {
      pressedAt = null;
      return;
    }
    if (Math.max(Math.abs(e.screenX - pressedAt.x), Math.abs(e.screenY - pressedAt.y)) < DRAG_THRESHOLD) return;
    pressedAt = null;
    invoke("plugin:window|start_dragging", {}).catch(() => {});
  }, true);
  document.addEventListener("mouseup", () => {
    pressedAt = null;
  }, true);
  document.addEventListener("dblclick", (e) => {
    if (e.button !== 0 || !isDragRegion(e.target)) return;
    invoke("plugin:window|toggle_maximize", {}).catch(() => {});
  }, true);
})();
)JS";

// Replaces the first match alone and does nothing when there is none. Values put in by earlier
// calls are searched too, which is why the order of the calls in channel_script() matters.
void replace_once(std::string& text, std::string_view placeholder, const std::string& value) {
  auto pos = text.find(placeholder);
  if (pos != std::string::npos) text.replace(pos, placeholder.size(), value);
}

bool same_key(std::string_view a, std::string_view b) {
  // Constant time in the content, so the key cannot be guessed byte by byte.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  // Goes through all of `a` without stopping at a difference; past the end of `b` a 0 stands in,
  // so `b` is not read beyond its length. Unequal lengths have already set diff to 1, so a key
  // with extra zero bytes does not match either. For "abc" and "abd" the last step gives 0x63 ^
  // 0x64 = 7, which is not 0.
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
  }
  return diff == 0;
}

}  // namespace

std::string channel_script(std::string_view invoke_key, std::string_view window_label, const Json& start_answers) {
  std::string script(kChannelTemplate);
  // Values go in as JSON text, quotes included, so the label main becomes "main" and a quote or
  // backslash inside a value is escaped instead of ending the script's literal early.
  replace_once(script, "@KEY@", dump_compact(Json(std::string(invoke_key))));
  replace_once(script, "@LABEL@", dump_compact(Json(std::string(window_label))));
  replace_once(script, "@HANDLER@", dump_compact(Json(std::string(kMessageHandlerName))));
  // Last: the answers hold outside text, which must not be taken for a placeholder.
  replace_once(script, "@ANSWERS@", dump_compact(start_answers.is_object() ? start_answers : Json::object()));
  return script;
}

Result<ChannelMessage> parse_channel_message(std::string_view text, std::string_view invoke_key) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail("invalid message: {}", parsed.error());
  const Json& message = *parsed;
  if (!message.is_object()) return fail("invalid message: not an object");

  auto key = message.find("key");
  // The key is checked before the command is looked at. A missing key, one that is not a string
  // and a wrong one all get the same text, so the sender does not learn which it was.
  if (key == message.end() || !key->is_string() || !same_key(key->get_ref<const std::string&>(), invoke_key)) {
    return fail_text(std::string(kInvalidKeyText));
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("invalid message: no command name");

  ChannelMessage out;
  out.command = cmd->get<std::string>();
  auto bytes = message.find("bytes");
  // A missing flag, or one that is not a boolean, counts as false. When it is true the script has
  // sent null as `args`, so only the fact that the arguments were bytes is passed on from here.
  out.args.is_bytes = bytes != message.end() && bytes->is_boolean() && bytes->get<bool>();
  auto args = message.find("args");
  if (!out.args.is_bytes) {
    // The script turns undefined arguments into null, and both null and a missing member become an
    // empty object, so a command called without arguments still finds an object to look in.
    out.args.object = args == message.end() || args->is_null() ? Json::object() : *args;
  }
  return out;
}

// Both forms must start with {"ok": and no spaces, because the script tells an answer from an
// error of WebKit's own by exactly that start. An ok answer of 5 becomes {"ok":true,"value":5}.
// `value` is used up by the call.
std::string reply_envelope(bool ok, Json&& value) {
  // The text a {"ok":…,"value"/"error":…} object dumps to, without copying
  // the value into one.
  std::string envelope = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  append_compact_releasing(envelope, std::move(value));
  envelope += '}';
  return envelope;
}

// The name is dumped as JSON as well, so quotes in it cannot break the pair: the event tick with
// the payload {"n":1} gives ["tick",{"n":1}].
std::string emit_entry(std::string_view event, const Json& payload) {
  return "[" + dump_compact(Json(std::string(event))) + "," + dump_compact(payload) + "]";
}

std::string emit_batch(std::span<const std::string_view> entries) {
  // Two brackets, and one comma counted for each entry, which is one more than is written: entries
  // of 10 and 20 bytes reserve 34 and fill 33, so the text is built without growing.
  std::size_t size = 2;
  for (auto entry : entries) size += entry.size() + 1;
  std::string batch;
  batch.reserve(size);
  batch += '[';
  // The entries are JSON already and are joined unchecked. With none the result is [], over which
  // the script's loop does nothing.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) batch += ',';
    batch += entries[i];
  }
  batch += ']';
  return batch;
}

}  // namespace vm::platform::linux_shell
