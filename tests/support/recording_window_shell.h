// A window shell for tests: no windows, every call recorded in order.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/window_shell.h"

namespace tavlo::test {

class RecordingWindowShell final : public app::base::WindowShell {
 public:
  // "show_main_window", "focus_overlay", "position_overlay 320x48", "request_exit 0".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Runs inside show_main_window, after the call is recorded (to see what had happened by then).
  void on_show(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_show_ = std::move(hook);
  }

  void show_main_window() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      calls_.push_back("show_main_window");
      hook = on_show_;
    }
    if (hook) hook();
  }
  void focus_overlay() override { record("focus_overlay"); }
  void position_overlay(double width, double height) override {
    record("position_overlay " + number(width) + "x" + number(height));
  }
  void release_overlay_keyboard() override { record("release_overlay_keyboard"); }
  void request_exit(int status) override { record("request_exit " + std::to_string(status)); }

 private:
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::function<void()> on_show_;
};

}  // namespace tavlo::test
