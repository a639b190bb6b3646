#pragma once
// The strict record layer. A record is declared once:
//
//   struct User {
//     std::string id; bool email_verified = false; std::optional<std::string> skin_url;
//     static constexpr const char* kRecordName = "User";
//     static auto fields() {
//       return std::tuple{rec::required("id", &User::id),
//                         rec::with_default("email_verified", &User::email_verified, false),
//                         rec::optional("skin_url", &User::skin_url)};
//     }
//   };
//
// and that declaration gives both the reader and the writer:
//  - reading accepts an object (undeclared keys skipped whatever their value,
//    a declared key given twice or a missing required key refused, defaults
//    applied when a key is absent, optional absent or null -> none) or an
//    array holding the fields in declaration order;
//  - integers are range-checked for their C++ type;
//  - writing gives an object in declaration order, every key present, absent
//    optionals as null.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vm::rec {

// NullableSeq: an optional value that, like a required one, must have its
// element in the array form (it may be null there); absent or null in the
// object form gives none.
enum class Presence { Required, Optional, Default, NullableSeq };

template <typename R, typename T>
struct Field {
  const char* name;
  T R::*member;
  Presence presence;
  std::optional<T> fallback;  // for Presence::Default
};

template <typename R, typename T>
Field<R, T> required(const char* name, T R::*member) {
  return {name, member, Presence::Required, std::nullopt};
}
template <typename R, typename T>
Field<R, std::optional<T>> optional(const char* name, std::optional<T> R::*member) {
  return {name, member, Presence::Optional, std::nullopt};
}
// An optional field whose element the array form cannot leave out.
template <typename R, typename T>
Field<R, std::optional<T>> nullable(const char* name, std::optional<T> R::*member) {
  return {name, member, Presence::NullableSeq, std::nullopt};
}
template <typename R, typename T, typename D>
Field<R, T> with_default(const char* name, T R::*member, D fallback) {
  return {name, member, Presence::Default, T(std::move(fallback))};
}

template <typename T, typename = void>
struct is_record : std::false_type {};
template <typename T>
struct is_record<T, std::void_t<decltype(T::fields())>> : std::true_type {};

template <typename T> struct is_optional : std::false_type {};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {};
template <typename T> struct is_vector : std::false_type {};
template <typename T> struct is_vector<std::vector<T>> : std::true_type {};

template <typename T>
std::string expected_name() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_floating_point_v<T>) return "f64";
  else if constexpr (std::is_integral_v<T>) {
    return fmt::format("{}{}", std::is_signed_v<T> ? "i" : "u", sizeof(T) * 8);
  } else if constexpr (is_vector<T>::value) return "a sequence";
  else if constexpr (is_record<T>::value) return fmt::format("struct {}", T::kRecordName);
  else return "a value";
}

inline std::string invalid_type(const Json& j, const std::string& expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(j), expected);
}

template <typename T>
bool read_value(const Json& j, T& out, std::string& err);

template <typename R>
bool read_record_into(const Json& j, R& out, std::string& err);

// The key of a repeated member anywhere inside `j`, when there is one.
inline const std::string* find_repeated_key(const Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (is_repeated_member(*it)) return &it.key();
      if (const auto* inner = find_repeated_key(*it)) return inner;
    }
  } else if (j.is_array()) {
    for (const auto& item : j)
      if (const auto* inner = find_repeated_key(item)) return inner;
  }
  return nullptr;
}

template <typename T>
bool read_value(const Json& j, T& out, std::string& err) {
  if constexpr (std::is_same_v<T, Json>) {
    // A value taken whole has no undeclared keys: a repeated one is refused.
    if (const auto* key = find_repeated_key(j)) {
      err = fmt::format("duplicate field `{}`", *key);
      return false;
    }
    out = j;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) { err = invalid_type(j, expected_name<T>()); return false; }
    out = j.get<bool>();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) { err = invalid_type(j, expected_name<T>()); return false; }
    out = j.get<std::string>();
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) { err = invalid_type(j, expected_name<T>()); return false; }
    out = j.get<T>();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        err = fmt::format("invalid value: integer `{}`, expected {}", v, expected_name<T>());
        return false;
      }
      out = static_cast<T>(v);
      return true;
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        // A value built in code as a signed integer may still be in range.
        if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          err = fmt::format("invalid value: integer `{}`, expected {}", v, expected_name<T>());
          return false;
        }
        out = static_cast<T>(v);
        return true;
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          err = fmt::format("invalid value: integer `{}`, expected {}", v, expected_name<T>());
          return false;
        }
        out = static_cast<T>(v);
        return true;
      }
    }
    err = invalid_type(j, expected_name<T>());
    return false;
  } else if constexpr (is_optional<T>::value) {
    if (j.is_null()) { out.reset(); return true; }
    typename T::value_type inner{};
    if (!read_value(j, inner, err)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (is_vector<T>::value) {
    if (!j.is_array()) { err = invalid_type(j, expected_name<T>()); return false; }
    out.clear();
    out.reserve(j.size());
    for (const auto& item : j) {
      typename T::value_type v{};
      if (!read_value(item, v, err)) return false;
      out.push_back(std::move(v));
    }
    return true;
  } else if constexpr (is_record<T>::value) {
    return read_record_into(j, out, err);
  } else {
    static_assert(sizeof(T) == 0, "unsupported record field type");
  }
}

template <typename T>
Json write_value(const T& v);

template <typename R>
Json write_record_value(const R& r) {
  Json out = Json::object();
  // Declared keys are distinct: appended in order with room made once.
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  std::apply([&](const auto&... f) {
    members.reserve(sizeof...(f));
    (members.emplace_back(f.name, write_value(r.*(f.member))), ...);
  }, R::fields());
  return out;
}

template <typename T>
Json write_value(const T& v) {
  if constexpr (std::is_same_v<T, Json>) return v;
  else if constexpr (is_optional<T>::value) return v ? write_value(*v) : Json(nullptr);
  else if constexpr (is_vector<T>::value) {
    Json a = Json::array();
    auto& items = a.get_ref<Json::array_t&>();
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(write_value(item));
    return a;
  } else if constexpr (is_record<T>::value) return write_record_value(v);
  else return Json(v);
}

template <typename R>
bool read_record_into(const Json& j, R& out, std::string& err) {
  auto fields = R::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  if (j.is_array()) {
    // Array form: fields in declaration order; trailing optional/default fields may be left out.
    if (j.size() > n) {
      err = fmt::format("invalid length {}, expected struct {} with {} elements", j.size(), R::kRecordName, n);
      return false;
    }
    std::size_t i = 0;
    bool ok = true;
    std::apply([&](const auto&... f) {
      ((ok = ok && [&] {
          auto& dst = out.*(f.member);
          if (i < j.size()) return read_value(j[i++], dst, err);
          ++i;
          if (f.presence == Presence::Required || f.presence == Presence::NullableSeq) {
            err = fmt::format("invalid length {}, expected struct {} with {} elements", j.size(), R::kRecordName, n);
            return false;
          }
          if (f.presence == Presence::Default) dst = *f.fallback;
          else dst = {};
          return true;
        }()), ...);
    }, fields);
    return ok;
  }
  if (!j.is_object()) {
    err = invalid_type(j, expected_name<R>());
    return false;
  }
  bool ok = true;
  std::apply([&](const auto&... f) {
    ((ok = ok && [&] {
        auto& dst = out.*(f.member);
        auto it = j.find(f.name);
        if (it != j.end() && is_repeated_member(*it)) {
          err = fmt::format("duplicate field `{}`", f.name);
          return false;
        }
        if (it == j.end()) {
          if (f.presence == Presence::Required) {
            err = fmt::format("missing field `{}`", f.name);
            return false;
          }
          if (f.presence == Presence::Default) dst = *f.fallback;
          else dst = {};
          return true;
        }
        return read_value(*it, dst, err);
      }()), ...);
  }, fields);
  return ok;
}

}  // namespace vm::rec

namespace vm {

// Read a record from an already parsed (strict) value.
template <typename R>
Result<R> read_record(const Json& j) {
  R out{};
  std::string err;
  if (!rec::read_record_into(j, out, err)) return fail_text(std::move(err));
  return out;
}

// Strict parse of a text, then read the record. Only a declared key given
// twice is refused: any other is skipped with its value.
template <typename R>
Result<R> parse_record(std::string_view text) {
  auto j = parse_json_strict(text, RepeatedKeys::Mark);
  if (!j) return std::move(j).take_error();
  return read_record<R>(*j);
}

// Read any supported value type (record, list of records, number ...).
template <typename T>
Result<T> read_as(const Json& j) {
  T out{};
  std::string err;
  if (!rec::read_value(j, out, err)) return fail_text(std::move(err));
  return out;
}

template <typename T>
Result<T> parse_as(std::string_view text) {
  auto j = parse_json_strict(text, RepeatedKeys::Mark);
  if (!j) return std::move(j).take_error();
  return read_as<T>(*j);
}

template <typename T>
Json write_record(const T& r) { return rec::write_value(r); }

template <typename T>
std::string dump_record(const T& r) { return dump_compact(rec::write_value(r)); }

}  // namespace vm
