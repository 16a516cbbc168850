// ScreenCapture: an interactive screenshot. The user draws a region (or picks a window) and the
// picture is written as a PNG file; Escape ends the capture without one.
//
// The call blocks its caller until the user has finished, so it is made only off the main
// thread. It only runs the capture: where the file goes, and what a file found there after a
// failed or cancelled capture means, is the caller's to decide.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/program_runner.h"

namespace tavlo::platform {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Lets the user draw a region and writes it as a PNG to `png`. The capture's exit (0 when a
  // picture was taken; anything else, or a time-out, when the user cancelled or it failed);
  // an error naming the tool when no capture could be started at all.
  virtual core::Result<ProgramExit> capture_region(const std::filesystem::path& png) = 0;
};

}  // namespace tavlo::platform
