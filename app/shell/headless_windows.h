// The window shell of headless mode: there are no windows, so showing and placing do nothing,
// and an exit request ends the main loop once the call that made it has answered.
#pragma once

#include <atomic>

#include "app/base/window_shell.h"
#include "app/bridge/executor.h"

namespace tavlo::app::shell {

class HeadlessWindows final : public base::WindowShell {
 public:
  explicit HeadlessWindows(bridge::SerialExecutor& main) : main_(main) {}

  void show_main_window() override {}
  void position_overlay(double, double) override {}
  // Queued behind the current call, whose answer goes out first.
  void request_exit(int status) override {
    status_ = status;
    main_.post([this] { main_.stop(); });
  }

  // The status the last exit request asked for; 0 without one.
  int exit_status() const { return status_; }

 private:
  bridge::SerialExecutor& main_;
  std::atomic<int> status_{0};
};

}  // namespace tavlo::app::shell
