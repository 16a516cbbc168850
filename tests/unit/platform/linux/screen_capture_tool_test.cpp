// Which capture tool runs, with which arguments: the first one installed, each told to write a
// PNG to the path given; none installed is an error that names the tools looked for.
#include "platform/linux/screen_capture_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/scripted_program_runner.h"

namespace tavlo::platform {
namespace {

TEST(ToolScreenCapture, TheFirstInstalledToolDrawsIntoThePath) {
  struct Case {
    std::set<std::string> installed;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"maim", "gnome-screenshot", "import"}, "maim", {"-s", "-f", "png", "/run/t/shot.png"}},
      {{"gnome-screenshot", "import"}, "gnome-screenshot", {"-a", "-f", "/run/t/shot.png"}},
      {{"import"}, "import", {"png:/run/t/shot.png"}},
  };
  for (const Case& c : cases) {
    auto runner = std::make_shared<fake::ScriptedProgramRunner>(c.installed);
    runner->answer(ProgramExit{1, "", false});
    ToolScreenCapture capture(runner);
    const auto exit = capture.capture_region("/run/t/shot.png");
    ASSERT_TRUE(exit) << c.program;
    EXPECT_EQ(exit->status, 1) << "the tool's own exit comes back unchanged";
    ASSERT_EQ(runner->runs().size(), 1u);
    EXPECT_EQ(runner->runs()[0].program, c.program);
    EXPECT_EQ(runner->runs()[0].args, c.args);
    EXPECT_EQ(runner->runs()[0].timeout, kCaptureLimit);
  }
}

TEST(ToolScreenCapture, WithoutAToolNothingRuns) {
  auto runner = std::make_shared<fake::ScriptedProgramRunner>(std::set<std::string>{"scrot"});
  const auto exit = ToolScreenCapture(runner).capture_region("/run/t/shot.png");
  ASSERT_FALSE(exit);
  EXPECT_EQ(exit.error(), "no screenshot tool is installed (maim, gnome-screenshot or import)");
  EXPECT_TRUE(runner->runs().empty());
  EXPECT_FALSE(ToolScreenCapture(nullptr).capture_region("/run/t/shot.png"));
}

}  // namespace
}  // namespace tavlo::platform
