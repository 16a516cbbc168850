// Whether the process may watch and synthesise keys (on the desktop: the key tap and key
// synthesis are usable).
#pragma once

namespace tavlo::platform {

class Trust {
 public:
  virtual ~Trust() = default;
  virtual bool is_trusted() = 0;
  // The same check, also asking the system to show the user how to grant it.
  virtual bool is_trusted_with_prompt() = 0;
};

}  // namespace tavlo::platform
