// The PulseAudio input backend: the server's default source, captured as 32-bit float at the
// source's own rate and channel count. The server is the one libpulse finds by itself
// (PULSE_SERVER, the session's socket); nothing is ever autospawned.
#pragma once

#include <memory>

#include "audio/input.h"

namespace tavlo::audio {

class PulseInputHost : public InputHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override;
  // The server is reachable and names a default source that exists.
  bool has_default_input() override;
  // A source on the "bluetooth" bus, or one whose name contains "bluez".
  bool default_input_is_bluetooth() override;
};

}  // namespace tavlo::audio
