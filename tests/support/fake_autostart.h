// Launch at login for tests: a flag in memory, each call recorded, failures on demand.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace tavlo::test {

class FakeAutostart final : public platform::Autostart {
 public:
  core::Result<bool, std::string> is_enabled() override {
    std::lock_guard lock(mu_);
    if (query_error_) return core::Err(*query_error_);
    return enabled_;
  }
  core::Status set_enabled(bool enabled) override {
    std::lock_guard lock(mu_);
    toggles_.push_back(enabled);
    if (toggle_error_) return core::Err(*toggle_error_);
    enabled_ = enabled;
    return {};
  }

  // Every later query (toggle) fails with `error`, or succeeds again with none.
  void fail_queries(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    query_error_ = std::move(error);
  }
  void fail_toggles(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    toggle_error_ = std::move(error);
  }
  // The values set_enabled was asked for, in order.
  std::vector<bool> toggles() const {
    std::lock_guard lock(mu_);
    return toggles_;
  }
  bool enabled() const {
    std::lock_guard lock(mu_);
    return enabled_;
  }

 private:
  mutable std::mutex mu_;
  bool enabled_ = false;
  std::vector<bool> toggles_;
  std::optional<std::string> query_error_;
  std::optional<std::string> toggle_error_;
};

}  // namespace tavlo::test
