// The desktop's interactive screenshot through the first capture tool installed, run by argv
// through a program runner: "maim -s", then "gnome-screenshot -a -f", then ImageMagick's
// "import". Each lets the user drag a region (Escape, or a right click, cancels) and writes
// the PNG to the path it is given.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace tavlo::platform {

// Long enough for any drawing; a tool still waiting after that is ended and counts as
// cancelled, so a forgotten capture never holds its thread for good.
inline constexpr std::chrono::minutes kCaptureLimit{10};

class ToolScreenCapture final : public ScreenCapture {
 public:
  explicit ToolScreenCapture(std::shared_ptr<ProgramRunner> programs) : programs_(std::move(programs)) {}

  core::Result<ProgramExit> capture_region(const std::filesystem::path& png) override;

  // The run for the first tool the runner finds, writing to `png`; none when none is installed.
  std::optional<ProgramRun> capture_run(const std::filesystem::path& png);

 private:
  std::shared_ptr<ProgramRunner> programs_;
};

}  // namespace tavlo::platform
