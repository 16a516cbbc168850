// A screen capture for tests: every capture's path is written down and answered with the next
// scripted outcome: a picture written to the path with exit 0, a cancel (a non-zero exit, as
// after Escape, optionally leaving a file behind), or a tool that cannot start. With none left,
// as cancelled. Safe from any thread.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace tavlo::platform::fake {

class ScriptedScreenCapture final : public ScreenCapture {
 public:
  struct Outcome {
    int status = 1;
    // Written to the path before the exit, when set.
    std::optional<std::string> file;
    // Set: the capture cannot start, with this error.
    std::optional<std::string> start_error;
  };
  static Outcome picture(std::string bytes) { return {0, std::move(bytes), std::nullopt}; }
  static Outcome cancelled(std::optional<std::string> left_behind = std::nullopt) {
    return {1, std::move(left_behind), std::nullopt};
  }
  static Outcome cannot_start(std::string error) { return {0, std::nullopt, std::move(error)}; }

  core::Result<ProgramExit> capture_region(const std::filesystem::path& png) override {
    Outcome next = cancelled();
    {
      std::lock_guard lock(mu_);
      paths_.push_back(png);
      if (!outcomes_.empty()) {
        next = std::move(outcomes_.front());
        outcomes_.pop_front();
      }
    }
    if (next.start_error) return core::Err(*next.start_error);
    if (next.file) std::ofstream(png, std::ios::binary) << *next.file;
    return ProgramExit{next.status, "", false};
  }

  void answer(Outcome outcome) {
    std::lock_guard lock(mu_);
    outcomes_.push_back(std::move(outcome));
  }
  std::vector<std::filesystem::path> paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<Outcome> outcomes_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace tavlo::platform::fake
