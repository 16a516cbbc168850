// Result<T, E>: a value or an error, the way module borders report failure.
// A small stand-in for std::expected (C++23), with the same spelling where it matters.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavlo::core {

// Wraps an error so that Result's constructor can tell it from a value of the same type.
template <class E>
struct Unexpected {
  E error;
};

// The decayed type is stored, so Err(some_string_ref) holds a std::string copy or move.
template <class E>
Unexpected<std::decay_t<E>> Err(E&& e) {
  return {std::forward<E>(e)};
}
// A string literal becomes Unexpected<std::string>, not a pointer, so it converts into the default
// E.
inline Unexpected<std::string> Err(const char* e) { return {std::string(e)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Builds T from any type T can be made from, such as a string literal for Result<std::string>;
  // the exclusions keep copies of Result and of T on the constructors above.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  // Any Unexpected<G> whose error converts to E makes a failed Result.
  template <class G>
  Result(Unexpected<G> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // On an error, std::get throws std::bad_variant_access; check has_value() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Gives a copy of the value, or T built from fallback on an error.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : T(std::forward<U>(fallback));
  }

  const E& error() const& { return std::get<1>(v_); }
  E& error() & { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Holds no value, only an error and a flag: a default-constructed Result<void, E> is success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class G>
  Result(Unexpected<G> e) : error_(E(std::move(e.error))), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  // On success this is a default-constructed E.
  const E& error() const& { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void, std::string>;

}  // namespace tavlo::core
