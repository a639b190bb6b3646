#pragma once
// JSON values. Answers, records and events keep their keys in insertion order
// (`Json`); objects the backend builds freely go out in byte order of their
// keys (`sorted`). Every JSON from outside (the service, a game server, a
// chat client, the page, stored files) is read by the one strict reader
// below: one value, nothing but white space after it, nesting at most
// kMaxJsonDepth levels (refused before anything deeper is built, so the
// memory of a read stays in proportion to the text), and a repeated key never
// silently taken as the last one.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace vm {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 128;

// What the reader does with a key given twice in one object.
enum class RepeatedKeys {
  Refuse,    // the parse fails: "duplicate field `{}`"
  Mark,      // the member's value becomes a marker (is_repeated_member);
             // later values of the key are skipped unread
  KeepLast,  // the last value wins, as a plain parsed value would have it
};

// Strict parse of a whole text: one JSON value, nothing but white space after
// it (a NUL byte included), nesting at most kMaxJsonDepth. The error is the
// reader's own message.
Result<Json> parse_json_strict(std::string_view text, RepeatedKeys repeated = RepeatedKeys::Refuse);

// Strict parse of a text whose value must be an array (else "not a
// sequence"), by the same rules: each item is handed to `each` as soon as it
// is complete and let go of after, so a long list is never held whole.
// `each` returns false to stop the read, with its reason in `error`.
using JsonItemSink = std::function<bool(Json& item, std::string& error)>;
Status parse_json_strict_items(std::string_view text, RepeatedKeys repeated, const JsonItemSink& each);

// The marker RepeatedKeys::Mark leaves in place of a repeated member's value.
inline bool is_repeated_member(const Json& value) { return value.is_discarded(); }

// Compact text (no spaces), UTF-8 kept as is.
std::string dump_compact(const Json& value);

// Appends the compact text of a value that is no longer needed, letting go
// of each item of an array (each member of an object) once its text is out,
// so a large answer is not held whole beside its text.
void append_compact_releasing(std::string& out, Json&& value);

// Copy with every object's members in ascending byte order of their keys.
Json sorted(const Json& value);

// Short description of a JSON value for reader messages: `string "abc"`,
// integer `5`, boolean `true`, floating point `1.5`, null, map, sequence.
std::string describe_json(const Json& value);

}  // namespace vm
