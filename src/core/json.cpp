#include "core/json.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace vm {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// reader's text is what follows.
std::string strip_exception_prefix(std::string message) {
  if (message.rfind("[json.exception.", 0) == 0) {
    auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  // The message quotes the input it stopped at, which may be invalid UTF-8.
  return to_valid_utf8(message);
}

// Builds the value as the parser walks the text, keeping to the rules of the
// strict reader: a container past kMaxJsonDepth ends the parse before it is
// built, and a key given twice is refused, marked or replaced as asked.
// Members are appended straight to the object's storage; the keys of an
// open object are looked up in a hash set once it has a few, so an object
// with very many keys costs no quadratic search.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(Json& root, RepeatedKeys repeated, const JsonItemSink* each = nullptr)
      : root_(root), repeated_(repeated), each_(each) {}

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t& v) override { return value(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skipping_ > 0) return true;
    Open& top = open_.back();
    Members& members = top.container->get_ref<Json::object_t&>();
    const std::size_t found = top.find(members, k);
    if (found == kNone) {
      members.emplace_back(k, Json());
      top.remember(members, k);
      target_ = &members.back().second;
      return true;
    }
    switch (repeated_) {
      case RepeatedKeys::Refuse:
        error_ = fmt::format("duplicate field `{}`", k);
        return false;
      case RepeatedKeys::Mark:
        members[found].second = Json(Json::value_t::discarded);
        target_ = nullptr;  // the next value is skipped unread
        return true;
      case RepeatedKeys::KeepLast:
        members[found].second = Json();
        target_ = &members[found].second;
        return true;
    }
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error_.empty()) error_ = strip_exception_prefix(e.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // An object's storage: its members in order, appended without a search.
  using Members = Json::object_t::Container;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Past this many members an object's keys are also kept in a hash set.
  static constexpr std::size_t kLinearKeys = 16;

  struct Open {
    Json* container;
    std::unordered_map<std::string, std::size_t> keys;  // only past kLinearKeys members

    std::size_t find(const Members& members, const std::string& k) const {
      if (members.size() <= kLinearKeys) {
        for (std::size_t i = 0; i < members.size(); ++i)
          if (members[i].first == k) return i;
        return kNone;
      }
      auto it = keys.find(k);
      return it == keys.end() ? kNone : it->second;
    }
    void remember(const Members& members, const std::string& k) {
      if (members.size() <= kLinearKeys) return;
      if (keys.empty())
        for (std::size_t i = 0; i + 1 < members.size(); ++i) keys.emplace(members[i].first, i);
      keys.emplace(k, members.size() - 1);
    }
  };

  // Where the next value goes: the root, an array's new element, or the
  // member whose key came last. Null: the value of a marked repeated key.
  Json* slot() {
    if (open_.empty()) return &root_;
    Json& top = *open_.back().container;
    if (top.is_array()) {
      auto& items = top.get_ref<Json::array_t&>();
      items.emplace_back();
      return &items.back();
    }
    return std::exchange(target_, nullptr);
  }

  bool value(Json v) {
    if (skipping_ > 0) return true;
    if (open_.empty() && each_) return not_a_list();
    if (Json* at = slot()) *at = std::move(v);
    return open_.size() == 1 ? hand_over_item() : true;
  }

  // With an item sink, the root must be an array.
  bool not_a_list() {
    error_ = "not a sequence";
    return false;
  }

  // An item of the root array is complete: the sink takes it, the root lets go.
  bool hand_over_item() {
    if (!each_) return true;
    auto& items = root_.get_ref<Json::array_t&>();
    const bool go_on = (*each_)(items.back(), error_);
    items.pop_back();
    if (!go_on && error_.empty()) error_ = "item refused";
    return go_on;
  }

  bool open(Json::value_t type) {
    if (++depth_ > kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    if (open_.empty() && each_ && type != Json::value_t::array) return not_a_list();
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    Json* at = slot();
    if (!at) {
      skipping_ = 1;
      return true;
    }
    *at = Json(type);
    open_.push_back(Open{at, {}});
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    open_.pop_back();
    return open_.size() == 1 ? hand_over_item() : true;
  }

  Json& root_;
  RepeatedKeys repeated_;
  const JsonItemSink* each_;
  std::vector<Open> open_;
  Json* target_ = nullptr;
  int depth_ = 0;
  int skipping_ = 0;  // open containers inside a skipped value
  std::string error_;
};

// Rust's debug form of a string, as serde quotes it in its messages.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Runs the strict builder over the whole text; the root is built in `root`.
Status run_strict_parse(std::string_view text, RepeatedKeys repeated, Json& root, const JsonItemSink* each) {
  StrictBuilder sax(root, repeated, each);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const nlohmann::json::exception& e) {
    return fail_text(strip_exception_prefix(e.what()));
  }
  if (!ok) {
    if (!sax.error().empty()) return fail_text(sax.error());
    return fail_text("invalid JSON");
  }
  // The library's lexer reads a NUL byte as the end of the input, so a value
  // followed by a NUL and anything at all would pass. A NUL is never valid
  // JSON outside a string (and inside one it is refused above), so the first
  // one after a complete value means trailing bytes.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < nul; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fail("trailing characters at line {} column {}", line, column);
  }
  return {};
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, RepeatedKeys repeated) {
  Json root;
  if (auto parsed = run_strict_parse(text, repeated, root, nullptr); !parsed) return std::move(parsed).take_error();
  return root;
}

Status parse_json_strict_items(std::string_view text, RepeatedKeys repeated, const JsonItemSink& each) {
  Json root;
  return run_strict_parse(text, repeated, root, &each);
}

std::string dump_compact(const Json& value) {
  // Text from outside (file names, process output) may hold invalid UTF-8;
  // replacing it keeps the dump from throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_compact_releasing(std::string& out, Json&& value) {
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      out += dump_compact(items[i]);
      items[i] = Json();
    }
    out += ']';
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    out += '{';
    bool first = true;
    for (auto& [key, member] : members) {
      if (!first) out += ',';
      first = false;
      out += dump_compact(Json(key));
      out += ':';
      out += dump_compact(member);
      member = Json();
    }
    out += '}';
  } else {
    out += dump_compact(value);
  }
  value = Json();
}

Json sorted(const Json& value) {
  if (value.is_object()) {
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    // std::string compares as unsigned bytes (char_traits), i.e. byte order.
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Json out = Json::object();
    for (const auto* k : keys) out[*k] = sorted(value.at(*k));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  return value;
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", debug_quoted(value.get_ref<const std::string&>()));
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
  }
  return "value";
}

}  // namespace vm
