// The general pasteboard (the clipboard): plain text in and out, and a change count that rises
// whenever its contents change, by this process or any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace tavlo::platform {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // The plain text on the pasteboard; none when it holds no text (an image, or nothing).
  virtual core::Result<std::optional<std::string>> read_text() = 0;
  // Clears the pasteboard and puts `text` on it as plain text.
  virtual core::Status write_text(const std::string& text) = 0;
  virtual core::Result<std::int64_t> change_count() = 0;
};

}  // namespace tavlo::platform
