// Reading a command's arguments. Before any handler runs, the call's JSON is checked against
// the command's declared keys in parameter order; the first bad key rejects the call with an
// error naming the command and the key, so no state changes on a bad call. Keys the command
// does not read are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/registry/command_table.h"
#include "core/json/reader.h"
#include "core/result.h"

namespace tavlo::app::bridge {

using core::json::Json;

// Checks `args` (the whole request body) against the command's keys.
core::Status check_arguments(const CommandSpec& cmd, const Json& args);

// The rejection of a call whose body is no JSON the bridge accepts, saying why: a key given twice
// is "duplicate field `key`", as the argument readers word it; anything else names the command
// and the parser's reason.
std::string unreadable_arguments(const CommandSpec& cmd, const core::json::ParseError& error);

// Typed access for handlers, after check_arguments passed. The same strict conversions, so a
// handler reading a key with the type the table declares cannot fail. Every read is noted
// (a bit per declared key; a key the table does not declare by name, which only a faulty
// handler asks for), so tests can hold each handler to its command's declared keys.
class Args {
 public:
  // Declared keys beyond this many would not be noted; no command comes near it.
  static constexpr std::size_t kNotedKeys = 64;

  Args(const CommandSpec& cmd, const Json& args) : cmd_(cmd), args_(args) {}

  template <class T>
  T get(std::string_view key) const {
    return core::json::get<T>(value(key), key);
  }
  // A missing key and null are both none.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json& v = value(key);
    if (v.is_null()) return std::nullopt;
    return core::json::get<T>(v, key);
  }
  // The key's value as sent; null when it is missing.
  const Json& value(std::string_view key) const;
  const CommandSpec& cmd() const { return cmd_; }

  // Whether the handler asked for the declared key at `index` in cmd().args.
  bool was_read(std::size_t index) const { return index < kNotedKeys && ((read_ >> index) & 1u) != 0; }
  // The keys asked for that the command does not declare, in the order asked.
  const std::vector<std::string>& undeclared_reads() const { return undeclared_; }

 private:
  void note_read(std::string_view key) const;

  const CommandSpec& cmd_;
  const Json& args_;
  mutable std::uint64_t read_ = 0;
  mutable std::vector<std::string> undeclared_;
};

}  // namespace tavlo::app::bridge
