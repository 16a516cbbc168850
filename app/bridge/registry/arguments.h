// Reading a command's arguments. Before any handler runs, the call's JSON is checked against
// the command's declared keys in parameter order; the first bad key rejects the call with an
// error naming the command and the key, so no state changes on a bad call. Keys the command
// does not read are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/registry/command_table.h"
#include "core/json/reader.h"
#include "core/result.h"

namespace tavlo::app::bridge {

using core::json::Json;

// Checks `args` (the whole request body) against the command's keys.
core::Status check_arguments(const CommandSpec& cmd, const Json& args);

// Typed access for handlers, after check_arguments passed. The same strict conversions, so a
// handler reading a key with the type the table declares cannot fail.
class Args {
 public:
  Args(const CommandSpec& cmd, const Json& args) : cmd_(cmd), args_(args) {}

  template <class T>
  T get(std::string_view key) const {
    return core::json::get<T>(value(key), key);
  }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    auto it = args_.find(std::string(key));
    if (it == args_.end() || it->is_null()) return std::nullopt;
    return core::json::get<T>(*it, key);
  }
  const Json& value(std::string_view key) const;
  const Json& raw() const { return args_; }
  const CommandSpec& cmd() const { return cmd_; }

 private:
  const CommandSpec& cmd_;
  const Json& args_;
};

}  // namespace tavlo::app::bridge
