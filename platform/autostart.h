// Launch at login: whether the application starts when the user logs in to the desktop.
#pragma once

#include <string>

#include "core/result.h"

namespace tavlo::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether launch at login is on; an error when that cannot be told.
  virtual core::Result<bool, std::string> is_enabled() = 0;
  // Turns launch at login on or off; an error says why it could not.
  virtual core::Status set_enabled(bool enabled) = 0;
};

}  // namespace tavlo::platform
