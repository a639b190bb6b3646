/*
 * Turns a page's raw arguments into typed values and finds commands by name. extract_args walks
 * the argument list a command declares, converts each value by its ArgType and stores it in Args,
 * from which the body reads it with the getter of the same type. Bad input comes back as an error
 * result, while a mistake in the program's own code, such as a duplicate name or the wrong getter,
 * aborts the process.
 */
#include "core/commands.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/record.hpp"

namespace vm {
namespace {

[[noreturn]] void programming_error(const char* what, std::string_view key) {
  // The length is passed explicitly because a string_view need not end in a null byte.
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(key.size()), key.data());
  std::abort();
}

// Checks one present value against its declared type and converts it; the
// reason is the record reader's message.
template <typename T>
bool convert(const Json& value, Args::Value& out, std::string& reason) {
  T converted{};
  if (!rec::read_value(value, converted, reason)) return false;
  // The variant alternative chosen here is exactly T, the type Args::get later insists on. After a
  // failed read `out` stays untouched.
  out = std::move(converted);
  return true;
}

bool convert_value(ArgType type, const Json& value, Args::Value& out, std::string& reason) {
  switch (type) {
    case ArgType::Text: return convert<std::string>(value, out, reason);
    case ArgType::OptText: return convert<std::optional<std::string>>(value, out, reason);
    case ArgType::U8: return convert<std::uint8_t>(value, out, reason);
    case ArgType::U16: return convert<std::uint16_t>(value, out, reason);
    case ArgType::U32: return convert<std::uint32_t>(value, out, reason);
    case ArgType::Bool: return convert<bool>(value, out, reason);
    case ArgType::TextList: return convert<std::vector<std::string>>(value, out, reason);
    case ArgType::OptTextList: return convert<std::optional<std::vector<std::string>>>(value, out, reason);
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  reason = "unknown argument type";
  return false;
}

bool is_optional(ArgType t) { return t == ArgType::OptText || t == ArgType::OptTextList; }

}  // namespace

// Asking for a key the table did not declare, or as another type, is a
// mistake in the body's code, never something the page's input can cause.
template <typename T>
const T& Args::get(std::string_view key, const char* what) const {
  auto it = values_.find(key);
  // An unknown key and a wrong type both end as null: reading a U16 argument with u8() aborts even
  // if its number is 5.
  const T* value = it == values_.end() ? nullptr : std::get_if<T>(&it->second);
  if (value == nullptr) programming_error(what, key);
  return *value;
}

const std::string& Args::text(std::string_view key) const {
  return get<std::string>(key, "argument is not an extracted text");
}
std::uint8_t Args::u8(std::string_view key) const { return get<std::uint8_t>(key, "argument is not an extracted u8"); }
std::uint16_t Args::u16(std::string_view key) const {
  return get<std::uint16_t>(key, "argument is not an extracted u16");
}
std::uint32_t Args::u32(std::string_view key) const {
  return get<std::uint32_t>(key, "argument is not an extracted u32");
}
bool Args::boolean(std::string_view key) const { return get<bool>(key, "argument is not an extracted boolean"); }
std::vector<std::string> Args::list(std::string_view key) const {
  return get<std::vector<std::string>>(key, "argument is not an extracted list");
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
  return get<std::optional<std::string>>(key, "argument is not an extracted optional text");
}
std::optional<std::vector<std::string>> Args::opt_list(std::string_view key) const {
  return get<std::optional<std::vector<std::string>>>(key, "argument is not an extracted optional list");
}

void CommandTable::add(Command command) {
  // Copied first, because the map key and the abort message still need the name once `command` has
  // been handed over.
  std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) programming_error("command registered twice", name);
}

// The pointer stays valid while more commands are added, as std::map does not move its nodes; it
// must not outlive the table.
const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// Sorted by name, as the map is, not in order of registration.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

Result<Args> extract_args(const Command& command, const ArgPayload& payload) {
  Args args;
  // The first bad argument ends the extraction. Undeclared keys are ignored, and a command that
  // declares no arguments accepts any payload, even bytes.
  for (const auto& spec : command.args) {
    auto refuse = [&](const std::string& reason) {
      return fail("invalid args `{}` for command `{}`: {}", spec.key, command.name, reason);
    };
    if (payload.is_bytes) {
      return refuse(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                command.name, spec.key));
    }
    const Json* value = nullptr;
    // A payload that is not an object counts as having no keys, so required arguments are reported
    // missing and optional ones read as null.
    if (payload.object.is_object()) {
      auto it = payload.object.find(spec.key);
      if (it != payload.object.end()) value = &*it;
    }
    if (value == nullptr && !is_optional(spec.type)) {
      return refuse(fmt::format("command {} missing required key {}", command.name, spec.key));
    }
    static const Json kAbsent = nullptr;  // an optional argument's absent key reads as null
    Args::Value converted;
    std::string reason;
    if (!convert_value(spec.type, value ? *value : kAbsent, converted, reason)) return refuse(reason);
    args.put(spec.key, std::move(converted));
  }
  return args;
}

}  // namespace vm
