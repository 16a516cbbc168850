// Synthetic keys. Each event carries exactly the modifier flags given, so keys the user still
// holds never combine with it.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "platform/key_codes.h"

namespace tavlo::platform {

using ProcessId = std::int32_t;

class KeySynth {
 public:
  virtual ~KeySynth() = default;
  // Posts one key-down or key-up to whatever has the keyboard focus.
  virtual core::Status post_key(KeyCode key_code, bool down, KeyFlags flags) = 0;
  // Posts one key-down or key-up to the application with process id `pid` only.
  virtual core::Status post_key_to_pid(ProcessId pid, KeyCode key_code, bool down,
                                       KeyFlags flags) = 0;
};

}  // namespace tavlo::platform
