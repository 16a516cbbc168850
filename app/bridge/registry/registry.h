// What a subsystem needs to offer commands to the front end: the shape of a call and of its
// reply, and the registry it registers its handlers with. Declared below the transport, so a
// subsystem that offers commands does not depend on the bridge that carries them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/bridge/registry/arguments.h"
#include "app/bridge/registry/command_table.h"
#include "core/json/json.h"
#include "core/result.h"

namespace tavlo::app::bridge {

// A handler's answer: a value, or a rejection payload (a text, an object, ...).
using Reply = core::Result<Json, Json>;

inline Reply reject(Json payload) { return core::Err(std::move(payload)); }

struct Call {
  const CommandSpec& cmd;
  Args args;
  std::string window;  // "main" or "kobu_bar"
};

using Handler = std::function<Reply(const Call&)>;

class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  // `name` must be in the command table; registering a name twice replaces the handler.
  virtual void register_handler(std::string_view name, Handler handler) = 0;
};

}  // namespace tavlo::app::bridge
