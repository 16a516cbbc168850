/*
 * Checks a call's JSON against its command's declared keys, words the rejections, and backs the
 * noted reads of Args. `check_arguments` walks the declared keys in order and hands each present
 * value to `check_value`. That function applies the same strict conversions that Args uses later,
 * and a conversion that fails throws `ReadError`. The first throw becomes the call's error, naming
 * both the key and the command, and every later key goes unchecked. `Args::value` resolves a key
 * and records whether the handler's read matched a declared key.
 */
#include "app/bridge/registry/arguments.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace tavlo::app::bridge {

namespace {

using core::json::get;

// What an error text shows of a value that is not an accepted variant name. The value comes
// from outside and may be nested without end: a scalar or a {"name": null} object is shown as
// sent (neither can nest), anything else only by its JSON type, so no message ever walks it.
std::string shown_variant(const Json& v) {
  // This is the `{"name": null}` form, a single key whose value is null, as with `{"x": null}`; a
  // larger object is never printed.
  const bool named_object = v.is_object() && v.size() == 1 && v.begin().value().is_null();
  if (v.is_primitive() || named_object) return core::json::compact(v);
  return core::json::kind_name(v);
}

void check_value(const ArgDecl& arg, const Json& v) {
  const std::string_view key = arg.key;
  switch (arg.type) {
    case Arg::Text: get<std::string>(v, key); break;
    case Arg::U64: get<std::uint64_t>(v, key); break;
    case Arg::I32: get<std::int32_t>(v, key); break;
    case Arg::U32: get<std::uint32_t>(v, key); break;
    case Arg::Usize: get<std::size_t>(v, key); break;
    case Arg::F64: get<double>(v, key); break;
    case Arg::Bool: get<bool>(v, key); break;
    case Arg::TextList: get<std::vector<std::string>>(v, key); break;
    case Arg::TextMap:
      if (!v.is_object()) throw core::json::ReadError(std::string(key) + ": expected a map");
      // JSON object keys are always text, so only the values need checking; an error names the
      // argument's key, not the inner map key.
      for (const auto& [k, item] : v.items()) get<std::string>(item, key);
      break;
    case Arg::TextMapList:
      if (!v.is_array()) throw core::json::ReadError(std::string(key) + ": expected a list");
      for (const auto& row : v) {
        if (!row.is_object()) throw core::json::ReadError(std::string(key) + ": expected a list of maps");
        for (const auto& [k, item] : row.items()) get<std::string>(item, key);
      }
      break;
    case Arg::Object:
      if (!v.is_object()) throw core::json::ReadError(std::string(key) + ": expected an object");
      break;
    case Arg::ModelKind:
    case Arg::Language:
    case Arg::Provider:
    case Arg::Recurrence:
    case Arg::CloudAskChoice: {
      // An enumeration travels as its name, or as a one-key object whose value is null.
      const std::string* name = nullptr;
      // The name is taken either from a string or from the sole key of a null-valued one-key
      // object, and any other shape leaves it null.
      if (v.is_string()) name = &v.get_ref<const std::string&>();
      else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) name = &v.begin().key();
      const auto& names = enum_names(arg.type);
      if (!name || std::find(names.begin(), names.end(), *name) == names.end()) {
        std::string expected;
        // For the names a and b this builds `"a", "b"`, quoting each name and separating them with
        // commas.
        for (auto n : names) expected += (expected.empty() ? "\"" : ", \"") + std::string(n) + "\"";
        throw core::json::ReadError(std::string(key) + ": unknown variant " + shown_variant(v) +
                                    ", expected one of " + expected);
      }
      break;
    }
  }
}

}  // namespace

core::Status check_arguments(const CommandSpec& cmd, const Json& args) {
  const std::string prefix = "invalid args for command `" + std::string(cmd.name) + "`: ";
  if (!args.is_object()) return core::Err(prefix + "the arguments must be a JSON object");
  for (const auto& arg : cmd.args) {
    auto it = args.find(std::string(arg.key));
    // A null value counts as missing, so an optional key sent as null is skipped and a required
    // one is rejected.
    if (it == args.end() || it->is_null()) {
      if (arg.optional) continue;
      return core::Err("invalid args `" + std::string(arg.key) + "` for command `" +
                       std::string(cmd.name) + "`: command " + std::string(cmd.name) +
                       " missing required key " + std::string(arg.key));
    }
    try {
      check_value(arg, *it);
    } catch (const core::json::ReadError& e) {
      return core::Err("invalid args `" + std::string(arg.key) + "` for command `" +
                       std::string(cmd.name) + "`: " + e.what());
    }
  }
  return {};
}

std::string unreadable_arguments(const CommandSpec& cmd, const core::json::ParseError& error) {
  // This message does not name the command, unlike every other rejection here.
  if (error.kind == core::json::ParseError::Kind::DuplicateKey) return "duplicate field `" + error.key + "`";
  return "invalid args for command `" + std::string(cmd.name) + "`: " + error.message;
}

void Args::note_read(std::string_view key) const {
  for (std::size_t i = 0; i < cmd_.args.size(); ++i) {
    if (cmd_.args[i].key != key) continue;
    // Declared keys at index 64 or above are matched but not noted, and they are not listed as
    // undeclared either.
    if (i < kNotedKeys) read_ |= std::uint64_t{1} << i;
    return;
  }
  undeclared_.emplace_back(key);
}

const Json& Args::value(std::string_view key) const {
  // A missing key yields this shared null by reference, so the caller's reference stays valid and
  // `optional()` reads it as none.
  static const Json null_value;
  note_read(key);
  auto it = args_.find(std::string(key));
  return it == args_.end() ? null_value : *it;
}

}  // namespace tavlo::app::bridge
