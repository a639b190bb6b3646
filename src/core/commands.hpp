#pragma once
// The command table mechanism. A command body is a plain function of its
// feature module; the table names it, its argument keys and types, and its
// mode (at once on the main thread, or as a task on the run-time). Feature
// modules register their own commands; the dispatcher (app) routes by name.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vm {

enum class Mode { Now, Task };

enum class ArgType { Text, U8, U16, U32, Bool, TextList, OptText, OptTextList };

struct ArgSpec {
  std::string key;  // camel case, as the page sends it
  ArgType type;
};

// Arguments after extraction: every declared key has been checked and
// converted to its declared type in the same step, so a body reads exactly the
// value that was checked.
class Args {
 public:
  using Value = std::variant<std::string, std::uint8_t, std::uint16_t, std::uint32_t, bool, std::vector<std::string>,
                             std::optional<std::string>, std::optional<std::vector<std::string>>>;

  const std::string& text(std::string_view key) const;
  std::uint8_t u8(std::string_view key) const;
  std::uint16_t u16(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::vector<std::string> list(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_list(std::string_view key) const;

  void put(std::string key, Value value) { values_.insert_or_assign(std::move(key), std::move(value)); }

 private:
  template <typename T>
  const T& get(std::string_view key, const char* what) const;
  std::map<std::string, Value, std::less<>> values_;
};

// What a body knows of its call.
struct CallContext {
  AppHandle& app;
  std::string window_label;  // label of the calling window
};

using CommandBody = std::function<Result<Json>(CallContext&, const Args&)>;

struct Command {
  std::string name;
  Mode mode;
  std::vector<ArgSpec> args;
  CommandBody body;
};

class CommandTable {
 public:
  void add(Command command);  // a name registered twice is a programming error (aborts)
  const Command* find(std::string_view name) const;  // exact, case-sensitive
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// The raw argument payload of a page call: JSON, or bytes (refused).
struct ArgPayload {
  bool is_bytes = false;
  Json object;  // the argument object when !is_bytes
};

// Extracts the arguments in table order. The error is the page's full text:
// "invalid args `{key}` for command `{name}`: {reason}".
Result<Args> extract_args(const Command& command, const ArgPayload& payload);

}  // namespace vm
