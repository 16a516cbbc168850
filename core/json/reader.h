// Strict typed reading of JSON values, shared by every stored file and every command
// argument. A wrong type, an integer of the wrong kind (a fraction, an exponent, a sign
// where an unsigned number is expected, a value out of range) or a missing required field
// fails the whole read; unknown keys are ignored; null means absent for optional fields.
//
// Readers throw ReadError internally; read<T>() and read_value<T>() turn that into a Result
// at the module border.
//
// Records opt in with `static T from_json(const ObjectReader&)`. Enumerations opt in by
// specialising EnumNames<E> with their spellings; they are read as the string or as a
// one-key object whose value is null ({"Name": null}), and written as the string.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"

namespace tavlo::core::json {

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Specialise with: static constexpr std::array<std::pair<E, std::string_view>, N> names{...};
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

template <NamedEnum E>
constexpr std::string_view enum_name(E value) {
  for (const auto& [v, name] : EnumNames<E>::names)
    if (v == value) return name;
  return {};
}

template <NamedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  for (const auto& [v, n] : EnumNames<E>::names)
    if (n == name) return v;
  return std::nullopt;
}

class ObjectReader;

template <class T>
concept Readable = requires(const ObjectReader& r) {
  { T::from_json(r) } -> std::same_as<T>;
};

std::string kind_name(const Json& v);

template <class T>
T get(const Json& v, std::string_view what);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

[[noreturn]] void fail(std::string_view what, std::string_view message);

template <class T>
T get_integer(const Json& v, std::string_view what) {
  if constexpr (std::is_unsigned_v<T>) {
    std::uint64_t u;
    if (v.is_number_unsigned()) {
      u = v.get<std::uint64_t>();
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      u = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else {
      fail(what, "expected an unsigned integer, found " + kind_name(v));
    }
    if (u > std::numeric_limits<T>::max()) fail(what, "integer out of range");
    return static_cast<T>(u);
  } else {
    std::int64_t s;
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        fail(what, "integer out of range");
      s = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
      s = v.get<std::int64_t>();
    } else {
      fail(what, "expected an integer, found " + kind_name(v));
    }
    if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max())
      fail(what, "integer out of range");
    return static_cast<T>(s);
  }
}

}  // namespace detail

// A JSON object being read field by field. `path` names it in error messages.
class ObjectReader {
 public:
  ObjectReader(const Json& object, std::string path = {});

  const Json& raw() const { return object_; }
  const std::string& path() const { return path_; }
  bool has(std::string_view key) const;

  // Missing key: error. Present: must convert (a null only converts to std::optional).
  template <class T>
  T required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) detail::fail(field(key), "missing field");
    return get<T>(*v, field(key));
  }

  // Missing key: the fallback. Present: must convert like a required field.
  template <class T>
  T defaulted(std::string_view key, T fallback) const {
    const Json* v = find(key);
    if (!v) return fallback;
    return get<T>(*v, field(key));
  }

  // Missing key or null: nothing. Present otherwise: must convert.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return get<T>(*v, field(key));
  }

 private:
  const Json* find(std::string_view key) const;
  std::string field(std::string_view key) const;

  const Json& object_;
  std::string path_;
};

template <class T>
T get(const Json& v, std::string_view what) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) detail::fail(what, "expected a boolean, found " + kind_name(v));
    return v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) detail::fail(what, "expected a string, found " + kind_name(v));
    return v.get<std::string>();
  } else if constexpr (std::is_integral_v<T>) {
    return detail::get_integer<T>(v, what);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) detail::fail(what, "expected a number, found " + kind_name(v));
    return static_cast<T>(v.get<double>());
  } else if constexpr (NamedEnum<T>) {
    const std::string* name = nullptr;
    if (v.is_string()) {
      name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
      name = &v.begin().key();
    } else {
      detail::fail(what, "expected a variant name, found " + kind_name(v));
    }
    if (auto e = enum_from_name<T>(*name)) return *e;
    std::string expected;
    for (const auto& [v, n] : EnumNames<T>::names) {
      if (!expected.empty()) expected.append(", ");
      expected.append(1, '"').append(n).append(1, '"');
    }
    detail::fail(what, "unknown variant \"" + *name + "\", expected one of " + expected);
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) return T{};
    return T{get<typename T::value_type>(v, what)};
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) detail::fail(what, "expected an array, found " + kind_name(v));
    T out;
    out.reserve(v.size());
    std::size_t i = 0;
    for (const auto& item : v)
      out.push_back(get<typename T::value_type>(item, std::string(what) + "[" + std::to_string(i++) + "]"));
    return out;
  } else if constexpr (Readable<T>) {
    return T::from_json(ObjectReader(v, std::string(what)));
  } else {
    static_assert(sizeof(T) == 0, "no strict JSON reader for this type");
  }
}

// Reads a value already parsed.
template <class T>
Result<T> read_value(const Json& v, std::string_view what = {}) {
  try {
    return get<T>(v, what);
  } catch (const ReadError& e) {
    return Err(std::string(e.what()));
  }
}

// Parses `text` strictly and reads it as T.
template <class T>
Result<T> read(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return Err(parsed.error());
  return read_value<T>(*parsed);
}

// Writes an enumeration as its name.
template <NamedEnum E>
Json to_json(E value) {
  return Json(std::string(enum_name(value)));
}

// A finite number as itself, a non-finite one as null.
inline Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace tavlo::core::json
