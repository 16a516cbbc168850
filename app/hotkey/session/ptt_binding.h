// The push-to-talk key as the key tap sees it: a key code and the flag bit that tells whether
// the key is down. Chosen once at start-up from the hotkey setting.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings/settings.h"

namespace tavlo::app::hotkey {

struct PttBinding {
  std::uint64_t key_code = 0;
  std::uint64_t mask = 0;  // the key is down when the event's flags AND mask is non-zero

  bool operator==(const PttBinding&) const = default;
};

// Fn: key 63, the secondary-function flag.
inline constexpr PttBinding kFnBinding{63, 0x800000};

// Left Control has no binding of its own on this platform and gives the Fn row.
PttBinding binding_for(core::settings::HotkeyChoice choice);

// "PttBinding { key_code: 63, mask: 8388608 }", as the start-up line prints it.
std::string debug_string(const PttBinding& binding);

}  // namespace tavlo::app::hotkey
