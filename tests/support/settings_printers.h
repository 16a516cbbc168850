// GoogleTest printers for the settings enums, so that parameterised tests and failed
// expectations show "Spanish" or "right_shift" instead of the enum's raw bytes.
#pragma once

#include <ostream>

#include "core/settings/settings.h"

namespace tavlo::core::settings {

inline void PrintTo(Language v, std::ostream* os) { *os << debug_name(v); }
inline void PrintTo(HotkeyChoice v, std::ostream* os) { *os << json::enum_name(v); }

}  // namespace tavlo::core::settings
