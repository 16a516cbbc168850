// Opener: hands a link, a path or an application to the desktop's own tools.
//
// Both operations block the caller until the tool has answered, so call them off the main
// thread. open_target runs the desktop's opener program with the target as its only argument
// (never through a shell), waits for it to exit and reports its standard error when it fails.
// open_app finds an installed desktop application whose name matches, ignoring case, and
// launches it without files. Failures come back as values; callers word the message.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tavlo::platform {

struct OpenError {
  enum class Kind {
    // The tool never ran: it could not be started (detail: the system's error text), or for
    // open_app no such application exists or its launch failed (detail: why).
    NotStarted,
    // The tool ran and exited with a failure status (detail: its standard error, decoded as
    // UTF-8 with invalid bytes as U+FFFD and trimmed of white space; possibly empty).
    Failed,
  };
  Kind kind = Kind::NotStarted;
  std::string detail;
  // For Failed: the exit status, or 128 + the signal number when a signal ended the tool.
  int status = 0;

  bool operator==(const OpenError&) const = default;
};

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens a link or a path with the application the desktop associates with it.
  virtual core::Result<void, OpenError> open_target(std::string_view target) = 0;

  // Launches the installed application called `name`: its display name or name, failing
  // that its executable's base name, compared without regard to case.
  virtual core::Result<void, OpenError> open_app(std::string_view name) = 0;
};

}  // namespace tavlo::platform
