/*
 * Maps the hotkey setting to the key code and flag mask the key tap watches, and formats a binding
 * for the start-up log.
 */
#include "app/hotkey/session/ptt_binding.h"

namespace tavlo::app::hotkey {

PttBinding binding_for(core::settings::HotkeyChoice choice) {
  using core::settings::HotkeyChoice;
  switch (choice) {
    case HotkeyChoice::RightShift: return {60, 0x4};
    case HotkeyChoice::LeftShift: return {56, 0x2};
    case HotkeyChoice::Fn:
    case HotkeyChoice::LeftControl: break;
  }
  // Fn, Left Control and any value outside the enumerators end here.
  return kFnBinding;
}

std::string debug_string(const PttBinding& binding) {
  return "PttBinding { key_code: " + std::to_string(binding.key_code) +
         ", mask: " + std::to_string(binding.mask) + " }";
}

}  // namespace tavlo::app::hotkey
