// A microphone service whose host a test can change from one recording to the next, as a user
// plugs in another device; until a test chooses, it is the host the environment chooses, as the
// application's own would be.
#pragma once

#include <memory>
#include <mutex>

#include "audio/input.h"

namespace tavlo::test {

class SwitchableMicrophone final : public audio::InputHost {
 public:
  void use(std::shared_ptr<audio::InputHost> host) {
    std::lock_guard lock(mu_);
    host_ = std::move(host);
  }

  std::unique_ptr<audio::InputDevice> default_input_device() override { return current()->default_input_device(); }
  bool has_default_input() override { return current()->has_default_input(); }
  bool default_input_is_bluetooth() override { return current()->default_input_is_bluetooth(); }

 private:
  std::shared_ptr<audio::InputHost> current() {
    std::lock_guard lock(mu_);
    if (!host_) host_ = audio::host_from_environment();
    return host_;
  }

  std::mutex mu_;
  std::shared_ptr<audio::InputHost> host_;
};

}  // namespace tavlo::test
