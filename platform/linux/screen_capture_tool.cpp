/*
 * Picks the first capture tool that the program runner can locate, in table order, and builds an
 * argv run for it with the capture time limit. capture_region then hands that run to the same
 * runner and passes its exit back.
 */
#include "platform/linux/screen_capture_tool.h"

namespace tavlo::platform {

namespace {

// A tool's name as the runner looks it up, and a function that turns the output path into the
// tool's arguments.
struct Tool {
  const char* name;
  std::vector<std::string> (*args)(const std::string& png);
};

// In the order they are tried. Each is told the format, whatever the path's ending.
const Tool kTools[] = {
    {"maim", [](const std::string& png) { return std::vector<std::string>{"-s", "-f", "png", png}; }},
    {"gnome-screenshot", [](const std::string& png) { return std::vector<std::string>{"-a", "-f", png}; }},
    {"import", [](const std::string& png) { return std::vector<std::string>{"png:" + png}; }},
};

}  // namespace

std::optional<ProgramRun> ToolScreenCapture::capture_run(const std::filesystem::path& png) {
  if (!programs_) return std::nullopt;
  for (const Tool& tool : kTools) {
    if (auto path = programs_->locate(tool.name)) {
      ProgramRun run;
      run.program = *path;
      run.args = tool.args(png.string());
      run.timeout = kCaptureLimit;
      return run;
    }
  }
  return std::nullopt;
}

core::Result<ProgramExit> ToolScreenCapture::capture_region(const std::filesystem::path& png) {
  auto run = capture_run(png);
  if (!run) return core::Err(std::string("no screenshot tool is installed (maim, gnome-screenshot or import)"));
  return programs_->run(*run);
}

}  // namespace tavlo::platform
