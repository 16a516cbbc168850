// What dictation capture and meeting recording do alike when they start: their thread opens
// the preferred input device with its default configuration, and the caller waits for that
// thread to say its stream runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "audio/channel.h"
#include "audio/input.h"
#include "core/result.h"

namespace tavlo::audio {

// What a starting thread sends back: the stream's sample rate once it runs, or why it could not.
using StartReady = core::Result<std::uint32_t>;

struct OpenedInput {
  std::unique_ptr<InputDevice> device;
  InputConfig config;
};

// Errors: "no default input device", "no default input config: {}".
inline core::Result<OpenedInput> open_preferred_input(InputHost& host) {
  auto device = preferred_input_device(host);
  if (!device) return core::Err("no default input device");
  auto config = device->default_input_config();
  if (!config) return core::Err("no default input config: " + config.error());
  return OpenedInput{std::move(device), *config};
}

// Blocks until `thread` reports on `ready`. A thread that failed to start, or ended without a
// word ("{what} thread exited before starting"), is let go: it has nothing left to hand back.
template <class T>
core::Result<std::uint32_t> await_start(Receiver<StartReady>& ready, JoinHandle<T>& thread,
                                        std::string_view what) {
  auto message = ready.recv();
  if (!message) {
    thread.detach();
    return core::Err(std::string(what) + " thread exited before starting");
  }
  if (!*message) {
    thread.detach();
    return core::Err(message->error());
  }
  return message->value();
}

}  // namespace tavlo::audio
