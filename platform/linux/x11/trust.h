// Whether this process may watch and synthesise keys on the display: on X11 there is no
// permission to grant, so it comes down to the server offering XTEST (the keys we send) and
// RECORD (the keys we watch, auto-repeats included).
#pragma once

#include <string>

#include "platform/trust.h"

namespace tavlo::platform::x11 {

bool input_extensions_present(const std::string& display);

// There is nothing to prompt for: both checks ask the display.
class X11Trust final : public Trust {
 public:
  explicit X11Trust(std::string display) : display_(std::move(display)) {}
  bool is_trusted() override { return input_extensions_present(display_); }
  bool is_trusted_with_prompt() override { return input_extensions_present(display_); }

 private:
  std::string display_;
};

}  // namespace tavlo::platform::x11
