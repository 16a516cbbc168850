// The application's own pickers (a file dialog, the screen capture's region) end with Escape,
// and the key tap sees that Escape as well: it would reach the overlay and close what waits
// on the pick (the quick entry with its question), or whatever card stands there when a page
// asked. While a picker is open, and for a moment after it closed (the picker may read the key
// first), the Escape belongs to the picker.
#pragma once

#include <chrono>

namespace tavlo::app::runtime {

// Counts one picker as open for its lifetime, on the current runtime.
class PickerOpen {
 public:
  PickerOpen();
  ~PickerOpen();
  PickerOpen(const PickerOpen&) = delete;
  PickerOpen& operator=(const PickerOpen&) = delete;
};

// How long after the last picker closed an Escape is still taken as its.
inline constexpr std::chrono::milliseconds kPickerEscapeGrace{500};

// Whether a picker is open on the current runtime, or closed less than the grace ago.
bool escape_belongs_to_picker();

}  // namespace tavlo::app::runtime
