// Opener on a Linux desktop: links and paths through xdg-open, applications through GIO's
// registry of installed desktop applications.
#pragma once

#include <string>

#include "platform/opener.h"

namespace tavlo::platform {

class DesktopOpener final : public Opener {
 public:
  // `program` is looked up on PATH unless it holds a slash; tests pass a script of their own.
  explicit DesktopOpener(std::string program = "xdg-open");

  core::Result<void, OpenError> open_target(std::string_view target) override;
  core::Result<void, OpenError> open_app(std::string_view name) override;

 private:
  std::string program_;
};

}  // namespace tavlo::platform
