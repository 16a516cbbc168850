// The process's choice of input backend (declared in input.h). It lives apart from input.cpp
// because choosing needs both backends and both are built on input.h: in input.cpp it would
// make the interfaces and their implementations include each other.
#include "audio/input.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "audio/pulse_input.h"
#include "audio/simulated_input.h"

namespace tavlo::audio {

namespace {

// Stands in when the environment names a backend that cannot be built: every capture then
// fails the ordinary way ("no default input device") after the reason was logged once.
class NoInputHost : public InputHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override { return nullptr; }
  bool default_input_is_bluetooth() override { return false; }
};

}  // namespace

std::shared_ptr<InputHost> host_from_environment() {
  const char* value = std::getenv(kInputEnvVar);
  auto host = make_input_host(value ? value : "");
  if (host) return std::move(host).value();
  std::fprintf(stderr, "[tavlo-audio] %s: %s\n", kInputEnvVar, host.error().c_str());
  return std::make_shared<NoInputHost>();
}

core::Result<std::shared_ptr<InputHost>> make_input_host(std::string_view choice) {
  if (choice.empty() || choice == "pulse") {
    return std::shared_ptr<InputHost>(std::make_shared<PulseInputHost>());
  }
  constexpr std::string_view kSimulated = "simulated";
  if (choice.substr(0, kSimulated.size()) == kSimulated) {
    std::string_view rest = choice.substr(kSimulated.size());
    if (!rest.empty() && rest.front() != ':') {
      return core::Err("unknown audio input \"" + std::string(choice) +
                       "\" (expected \"pulse\" or \"simulated[:options]\")");
    }
    if (!rest.empty()) rest.remove_prefix(1);
    auto options = parse_simulated_options(rest);
    if (!options) return core::Err(options.error());
    return std::shared_ptr<InputHost>(
        std::make_shared<SimulatedInputHost>(std::move(options).value()));
  }
  return core::Err("unknown audio input \"" + std::string(choice) +
                   "\" (expected \"pulse\" or \"simulated[:options]\")");
}


}  // namespace tavlo::audio
