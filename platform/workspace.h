// The running applications and which one is in front. An application's bundle identifier is
// its stable name (on the desktop: its window class); this application's own is
// "com.tavlo.tavlo". On the desktop a window class has two parts, the instance and the class;
// the bundle identifier is the class, and the instance is kept beside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/key_synth.h"

namespace tavlo::platform {

inline constexpr const char* kOwnBundleId = "com.tavlo.tavlo";

struct RunningApp {
  ProcessId pid = -1;
  std::optional<std::string> bundle_id;
  std::string name;
  bool finished_launching = true;
  // The instance part of the window class; none where the desktop has no such thing.
  std::optional<std::string> instance;

  bool operator==(const RunningApp&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<RunningApp> frontmost_app() = 0;
  // Every running application, hidden ones included (on the desktop: one entry per process and
  // window class, for shown and hidden top-level windows alike).
  virtual std::vector<RunningApp> running_apps() = 0;
  // Unhides the application and brings it to the front; an error when there is no such
  // application or it cannot be raised.
  virtual core::Status activate(ProcessId pid) = 0;
};

// The bundle identifier of the application in front, as the places a dictation or a capture
// came from are recorded: none without a workspace, without an application in front, for one
// without an identifier, and for this application itself.
std::optional<std::string> foreign_frontmost_bundle_id(Workspace* workspace);

}  // namespace tavlo::platform
