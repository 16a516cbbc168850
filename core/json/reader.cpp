/*
 * Out-of-line parts of the strict reader. kind_name phrases a value's type for error messages, and
 * detail::fail joins a field path and a message into a thrown ReadError. ObjectReader checks that
 * its value is an object, looks keys up, and builds the dotted paths that nested reads pass on.
 */
#include "core/json/reader.h"

namespace tavlo::core::json {

std::string kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_integer: return "a negative integer";
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    default: return "an unsupported value";
  }
}

namespace detail {
void fail(std::string_view what, std::string_view message) {
  std::string text;
  // An empty `what`, as at a top-level read, gives the bare message with no leading ": ".
  if (!what.empty()) {
    text.append(what);
    text.append(": ");
  }
  text.append(message);
  throw ReadError(text);
}
}  // namespace detail

// The reader keeps a reference to `object`, so the value must outlive it; a non-object fails here,
// before any field is read.
ObjectReader::ObjectReader(const Json& object, std::string path)
    : object_(object), path_(std::move(path)) {
  if (!object_.is_object()) detail::fail(path_, "expected an object, found " + kind_name(object_));
}

bool ObjectReader::has(std::string_view key) const { return find(key) != nullptr; }

const Json* ObjectReader::find(std::string_view key) const {
  auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

// With path "notes[2]" the key "id" becomes "notes[2].id"; a top-level reader's empty path leaves
// just "id".
std::string ObjectReader::field(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  return path_ + "." + std::string(key);
}

}  // namespace tavlo::core::json
