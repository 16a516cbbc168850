// AtspiFocusedValueReader: another application's focused text, read through AT-SPI (the
// desktop accessibility bus). Applications that do not publish themselves there, or a session
// without the bus, give none. Calls are serialised; each D-Bus call is bounded by a short
// time-out so that a hung application never hangs the caller for long.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/focused_value.h"

namespace tavlo::platform::x11 {

class AtspiFocusedValueReader final : public FocusedValueReader {
 public:
  std::optional<std::string> focused_value(ProcessId pid) override;

 private:
  std::mutex mutex_;
};

}  // namespace tavlo::platform::x11
