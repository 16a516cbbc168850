/*
 * Both open calls funnel into record, which appends the call and answers from the failure set for
 * its kind, all under one mutex so calls from several threads interleave without loss.
 */
#include "platform/fake/recording_opener.h"

#include <utility>

namespace tavlo::platform::fake {

core::Result<void, OpenError> RecordingOpener::open_target(std::string_view target) {
  return record(Call::Kind::Target, target);
}

core::Result<void, OpenError> RecordingOpener::open_app(std::string_view name) {
  return record(Call::Kind::App, name);
}

core::Result<void, OpenError> RecordingOpener::record(Call::Kind kind,
                                                      std::string_view argument) {
  std::lock_guard g(mu_);
  // Recorded before the failure check, so failed opens still appear in calls().
  calls_.push_back(Call{kind, std::string(argument)});
  const auto& failure = kind == Call::Kind::Target ? target_failure_ : app_failure_;
  if (failure) return core::Err(*failure);
  return {};
}

void RecordingOpener::fail_targets(std::optional<OpenError> error) {
  std::lock_guard g(mu_);
  target_failure_ = std::move(error);
}

void RecordingOpener::fail_apps(std::optional<OpenError> error) {
  std::lock_guard g(mu_);
  app_failure_ = std::move(error);
}

std::vector<RecordingOpener::Call> RecordingOpener::calls() const {
  std::lock_guard g(mu_);
  return calls_;
}

}  // namespace tavlo::platform::fake
