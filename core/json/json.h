// JSON for stored files and command arguments: a strict parser (duplicate keys and trailing
// text are errors, strings must be valid UTF-8) and the two writers, pretty for stored files
// and compact for replies. Objects keep their keys in insertion order, with an index beside
// them (indexed_map.h), so an object of any width is read and written in linear time.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/indexed_map.h"
#include "core/result.h"

namespace tavlo::core::json {

using Json = nlohmann::basic_json<IndexedMap>;

// The deepest nesting of arrays and objects that parse() accepts. No stored file or command
// argument comes near it; the writers and a value's copies recurse once per level, so an
// untrusted document nested without bound would otherwise overflow the stack there.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON document. Fails on a syntax error, text after the value, a duplicate key
// in any object, nesting deeper than kMaxDepth, or a string that is not valid UTF-8.
Result<Json> parse(std::string_view text);

// As parse(), with `max_depth` in place of kMaxDepth.
// For text from outside the process: the parser stops at the first level too deep, so no
// deeper value is ever built, and nothing later recurses through an unbounded one.
Result<Json> parse(std::string_view text, std::size_t max_depth);

// Why a text was refused, for callers that answer each reason in its own words.
struct ParseError {
  enum class Kind { Syntax, DuplicateKey, TooDeep };
  Kind kind = Kind::Syntax;
  std::string key;      // DuplicateKey: the key given twice
  std::string message;  // as parse() reports it
};
Result<Json, ParseError> parse_reporting(std::string_view text, std::size_t max_depth = kMaxDepth);

// Stored form: two-space indent, ": " between key and value, keys in insertion order, no
// trailing newline. Non-finite numbers are written as null.
std::string pretty(const Json& value);

// Reply form: no white space at all.
std::string compact(const Json& value);

}  // namespace tavlo::core::json
