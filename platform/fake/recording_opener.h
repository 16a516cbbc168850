// An Opener for tests: opens nothing, records every call in order and answers each kind of
// call with what the test set (success until told otherwise). Safe to call from any thread,
// as the actions that use it run on threads of their own.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace tavlo::platform::fake {

class RecordingOpener final : public Opener {
 public:
  struct Call {
    enum class Kind { Target, App };
    Kind kind;
    std::string argument;  // the target or the application's name, as passed

    bool operator==(const Call&) const = default;
  };

  core::Result<void, OpenError> open_target(std::string_view target) override;
  core::Result<void, OpenError> open_app(std::string_view name) override;

  // Every later open_target (open_app) fails with `error`, or succeeds again with nothing.
  void fail_targets(std::optional<OpenError> error);
  void fail_apps(std::optional<OpenError> error);

  std::vector<Call> calls() const;

 private:
  core::Result<void, OpenError> record(Call::Kind kind, std::string_view argument);

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::optional<OpenError> target_failure_;
  std::optional<OpenError> app_failure_;
};

}  // namespace tavlo::platform::fake
