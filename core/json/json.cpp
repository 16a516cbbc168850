#include "core/json/json.h"

#include <set>
#include <stdexcept>
#include <vector>

namespace tavlo::core::json {

namespace {

// Refusals raised from inside the parser's callback, which can only stop it by throwing.
struct Refused : std::runtime_error {
  Refused(ParseError::Kind k, std::string message, std::string key = {})
      : std::runtime_error(message), kind(k), key(std::move(key)) {}
  ParseError::Kind kind;
  std::string key;
};

Result<Json, ParseError> parse_strict(std::string_view text, std::size_t max_depth) {
  // One key set per open object; the callback sees keys before their values, so a duplicate
  // is caught where it appears, however deep. The parser itself keeps its nesting in a
  // vector, not on the call stack, so counting here bounds all of it.
  std::vector<std::set<std::string>> open;
  std::size_t depth = 0;
  auto check = [&open, &depth, max_depth](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (++depth > max_depth)
          throw Refused(ParseError::Kind::TooDeep, "nested more than " + std::to_string(max_depth) + " levels deep");
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        break;
      case Json::parse_event_t::array_end:
        --depth;
        break;
      case Json::parse_event_t::object_end:
        --depth;
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open.back().insert(key).second)
          throw Refused(ParseError::Kind::DuplicateKey, "duplicate key \"" + key + "\"", key);
        break;
      }
      default:
        break;
    }
    return true;
  };
  // The parser would skip a byte-order mark; a stored file or an argument never starts with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    return Err(ParseError{ParseError::Kind::Syntax, {}, "byte-order mark before the value"});
  try {
    return Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Refused& e) {
    return Err(ParseError{e.kind, e.key, e.what()});
  } catch (const Json::exception& e) {
    return Err(ParseError{ParseError::Kind::Syntax, {}, e.what()});
  }
}

}  // namespace

Result<Json> parse(std::string_view text) { return parse(text, kMaxDepth); }

Result<Json> parse(std::string_view text, std::size_t max_depth) {
  auto parsed = parse_strict(text, max_depth);
  if (!parsed) return Err(std::move(parsed.error().message));
  return std::move(*parsed);
}

Result<Json, ParseError> parse_reporting(std::string_view text, std::size_t max_depth) {
  return parse_strict(text, max_depth);
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace tavlo::core::json
