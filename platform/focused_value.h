// The value of another application's focused element (the text of its focused field), read
// through the accessibility layer.
#pragma once

#include <optional>
#include <string>

#include "platform/key_synth.h"

namespace tavlo::platform {

class FocusedValueReader {
 public:
  virtual ~FocusedValueReader() = default;
  // None when the application has no focused element or its value cannot be read as text.
  virtual std::optional<std::string> focused_value(ProcessId pid) = 0;
};

}  // namespace tavlo::platform
