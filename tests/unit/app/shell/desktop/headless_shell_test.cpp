#include "app/shell/desktop/headless_shell.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavlo::app::shell::desktop {
namespace {

// An exit request from a command ends the plain main loop once that command's job is done,
// with the status it asked for; the window operations have nothing to act on.
TEST(HeadlessWindowShell, ExitRequestEndsTheMainLoopWithItsStatus) {
  bridge::SerialExecutor main;
  HeadlessWindowShell shell(main);
  EXPECT_EQ(shell.exit_status(), 0);
  std::vector<int> ran;
  main.post([&] {
    shell.show_main_window();
    shell.position_overlay(44, 44);
    shell.request_exit(3);
    ran.push_back(1);
  });
  main.post([&] { ran.push_back(2); });
  main.run();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_EQ(shell.exit_status(), 3);
}

}  // namespace
}  // namespace tavlo::app::shell::desktop
