// The window shell of the headless mode: there are no windows, so showing the hub and
// focusing, placing or releasing the overlay do nothing; an exit request stops the main executor and
// keeps the status for the process's end.
#pragma once

#include <atomic>

#include "app/base/window_shell.h"
#include "app/bridge/executor.h"

namespace tavlo::app::shell::desktop {

class HeadlessWindowShell final : public base::WindowShell {
 public:
  explicit HeadlessWindowShell(bridge::MainExecutor& main) : main_(main) {}

  void show_main_window() override {}
  void focus_overlay() override {}
  void position_overlay(double, double) override {}
  void release_overlay_keyboard() override {}
  void request_exit(int status) override;

  // The status of the last exit request; 0 when none came.
  int exit_status() const { return status_.load(); }

 private:
  bridge::MainExecutor& main_;
  std::atomic<int> status_{0};
};

}  // namespace tavlo::app::shell::desktop
