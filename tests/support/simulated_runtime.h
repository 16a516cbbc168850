// The runtime's desktop made of one simulated desktop: every desktop service it offers.
#pragma once

#include <memory>

#include "app/runtime/runtime.h"
#include "platform/fake/simulated_desktop.h"

namespace tavlo::test {

inline app::runtime::Desktop simulated_desktop_services(const std::shared_ptr<platform::SimulatedDesktop>& desktop) {
  app::runtime::Desktop d;
  d.trust = desktop;
  d.key_tap = desktop;
  d.workspace = desktop;
  d.key_synth = desktop;
  d.pasteboard = desktop;
  d.primary_selection = platform::SimulatedDesktop::primary_selection(desktop);
  d.focused_value = desktop;
  d.keyboard_layout = desktop;
  return d;
}

}  // namespace tavlo::test
