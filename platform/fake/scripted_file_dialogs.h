// File dialogs for tests: every request is written down, and each is answered with the next
// scripted answer (a path, or nothing for a cancel); with none left, as cancelled. Safe from
// any thread, as the commands that ask run on pool threads.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_dialogs.h"

namespace tavlo::platform::fake {

class ScriptedFileDialogs final : public FileDialogs {
 public:
  std::optional<std::filesystem::path> ask(const DialogRequest& request) override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    if (answers_.empty()) return std::nullopt;
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

  // The answer of the next unanswered request.
  void answer(std::optional<std::filesystem::path> next) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(next));
  }
  std::vector<DialogRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<DialogRequest> requests_;
};

}  // namespace tavlo::platform::fake
