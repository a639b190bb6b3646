#include "core/commands.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/record.hpp"

namespace vm {
namespace {

[[noreturn]] void programming_error(const char* what, std::string_view key) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(key.size()), key.data());
  std::abort();
}

bool is_optional(ArgType t) { return t == ArgType::OptText || t == ArgType::OptTextList; }

// Checks one present value against its declared type; the reason is the
// record reader's message.
bool check_value(ArgType type, const Json& value, std::string& reason) {
  switch (type) {
    case ArgType::Text:
    case ArgType::OptText: {
      std::string v;
      return rec::read_value(value, v, reason);
    }
    case ArgType::U8: {
      std::uint8_t v;
      return rec::read_value(value, v, reason);
    }
    case ArgType::U16: {
      std::uint16_t v;
      return rec::read_value(value, v, reason);
    }
    case ArgType::U32: {
      std::uint32_t v;
      return rec::read_value(value, v, reason);
    }
    case ArgType::Bool: {
      bool v;
      return rec::read_value(value, v, reason);
    }
    case ArgType::TextList:
    case ArgType::OptTextList: {
      std::vector<std::string> v;
      return rec::read_value(value, v, reason);
    }
  }
  reason = "unknown argument type";
  return false;
}

}  // namespace

const Json& Args::at(std::string_view key) const {
  static const Json kNull = nullptr;
  auto it = values_.find(key);
  return it == values_.end() ? kNull : it->second;
}

const std::string& Args::text(std::string_view key) const {
  const Json& v = at(key);
  if (!v.is_string()) programming_error("argument is not an extracted text", key);
  return v.get_ref<const std::string&>();
}

std::uint8_t Args::u8(std::string_view key) const {
  const Json& v = at(key);
  if (!v.is_number_unsigned()) programming_error("argument is not an extracted u8", key);
  return v.get<std::uint8_t>();
}

std::uint16_t Args::u16(std::string_view key) const {
  const Json& v = at(key);
  if (!v.is_number_unsigned()) programming_error("argument is not an extracted u16", key);
  return v.get<std::uint16_t>();
}

std::uint32_t Args::u32(std::string_view key) const {
  const Json& v = at(key);
  if (!v.is_number_unsigned()) programming_error("argument is not an extracted u32", key);
  return v.get<std::uint32_t>();
}

bool Args::boolean(std::string_view key) const {
  const Json& v = at(key);
  if (!v.is_boolean()) programming_error("argument is not an extracted boolean", key);
  return v.get<bool>();
}

std::vector<std::string> Args::list(std::string_view key) const {
  const Json& v = at(key);
  if (!v.is_array()) programming_error("argument is not an extracted list", key);
  return v.get<std::vector<std::string>>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Json& v = at(key);
  if (v.is_null()) return std::nullopt;
  return text(key);
}

std::optional<std::vector<std::string>> Args::opt_list(std::string_view key) const {
  const Json& v = at(key);
  if (v.is_null()) return std::nullopt;
  return list(key);
}

void CommandTable::add(Command command) {
  std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) programming_error("command registered twice", name);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

Result<Args> extract_args(const Command& command, const ArgPayload& payload) {
  Args args;
  for (const auto& spec : command.args) {
    auto refuse = [&](const std::string& reason) {
      return fail("invalid args `{}` for command `{}`: {}", spec.key, command.name, reason);
    };
    if (payload.is_bytes) {
      return refuse(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                command.name, spec.key));
    }
    const Json* value = nullptr;
    if (payload.object.is_object()) {
      auto it = payload.object.find(spec.key);
      if (it != payload.object.end()) value = &*it;
    }
    if (is_optional(spec.type) && (value == nullptr || value->is_null())) {
      args.put(spec.key, nullptr);
      continue;
    }
    if (value == nullptr) return refuse(fmt::format("command {} missing required key {}", command.name, spec.key));
    std::string reason;
    if (!check_value(spec.type, *value, reason)) return refuse(reason);
    args.put(spec.key, *value);
  }
  return args;
}

}  // namespace vm
