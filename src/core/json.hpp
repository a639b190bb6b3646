#pragma once
// JSON values. Answers, records and events keep their keys in insertion order
// (`Json`); objects the backend builds freely go out in byte order of their
// keys (`sorted`). Outside input is parsed strictly: a repeated key at any
// depth is refused, because the plain parser would silently keep the last one.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace vm {

using Json = nlohmann::ordered_json;

// Strict parse of a whole text: one JSON value, nothing but white space after
// it, no repeated key in any object. The error is the reader's own message.
Result<Json> parse_json_strict(std::string_view text);

// Compact text (no spaces), UTF-8 kept as is.
std::string dump_compact(const Json& value);

// Copy with every object's members in ascending byte order of their keys.
Json sorted(const Json& value);

// Short description of a JSON value for reader messages: `string "abc"`,
// integer `5`, boolean `true`, floating point `1.5`, null, map, sequence.
std::string describe_json(const Json& value);

}  // namespace vm
