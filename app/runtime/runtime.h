// The running application: one object that owns its services (clocks, sleeper, counted
// threads, the event sink, the desktop, the key store, the log) and the state of every
// subsystem. A subsystem keeps its state in a part of its own type, made on first use and
// owned here, so the runtime knows no subsystem and every folder above may use it.
//
// One runtime is current at a time. The application installs the one it built for the
// process's life; a test installs a fresh one with ScopedRuntime, which on destruction stops
// and waits for the runtime's threads and puts the previous runtime back. The subsystems'
// free functions are thin accessors over the current runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include "app/base/log.h"
#include "app/base/threads.h"
#include "app/base/window_shell.h"
#include "audio/input.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/file_dialogs.h"
#include "app/base/event_sink.h"
#include "platform/focused_value.h"
#include "platform/key_store.h"
#include "platform/key_synth.h"
#include "platform/key_tap.h"
#include "platform/keyboard_layout.h"
#include "platform/opener.h"
#include "platform/pasteboard.h"
#include "platform/program_runner.h"
#include "platform/screen_capture.h"
#include "platform/trust.h"
#include "platform/workspace.h"

namespace tavlo::app::runtime {

// The desktop the controller and the paste layer work through. A null service is absent: no
// tap, no frontmost application, and so on.
struct Desktop {
  std::shared_ptr<platform::Trust> trust;
  std::shared_ptr<platform::KeyTap> key_tap;
  std::shared_ptr<platform::Workspace> workspace;
  std::shared_ptr<platform::KeySynth> key_synth;
  std::shared_ptr<platform::Pasteboard> pasteboard;
  // The selection some terminals paste instead of the clipboard (X's PRIMARY); null: none.
  std::shared_ptr<platform::Pasteboard> primary_selection;
  std::shared_ptr<platform::FocusedValueReader> focused_value;
  std::shared_ptr<platform::KeyboardLayoutSource> keyboard_layout;
  // Null: the one the environment chooses (see microphone()).
  std::shared_ptr<audio::InputHost> audio_input;
  // The paste layer's waits (the pause before the clipboard comes back); null: a real sleep.
  std::shared_ptr<platform::Sleeper> paste_sleeper;
};

struct Services {
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  std::shared_ptr<platform::WallClock> wall_clock = platform::system_wall_clock();
  std::shared_ptr<platform::Sleeper> sleeper = platform::system_sleeper();
  Desktop desktop;
  // Events to the windows; null until the shell has a transport for them.
  std::shared_ptr<base::EventSink> events;
  // The secret store of the data key; null: none (the key cannot be resolved).
  std::shared_ptr<platform::KeyStore> key_store;
  // The windows and the application's life; null: no windows, no exit request.
  std::shared_ptr<base::WindowShell> windows;
  // Launch at login; null: not available.
  std::shared_ptr<platform::Autostart> autostart;
  // The desktop's open, save and folder dialogs; null: no window to ask in (headless), so every
  // dialog answers as cancelled (see ask_dialog()).
  std::shared_ptr<platform::FileDialogs> dialogs;
  // Links, paths and applications handed to the desktop; null: nothing can be opened.
  std::shared_ptr<platform::Opener> opener;
  // Programs run to their end with an input, their exit status and standard error (the mail
  // program); null: no program can be run.
  std::shared_ptr<platform::ProgramRunner> programs;
  // The interactive screenshot (a region the user draws); null: no display to capture, so
  // every capture fails as the tool not starting.
  std::shared_ptr<platform::ScreenCapture> screen_capture;
  // Receives every "[kobu] " line; null writes them to standard error.
  base::LogSink log;
};

class Runtime {
 public:
  explicit Runtime(Services services);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const Services& services() const { return services_; }
  base::Threads& threads() { return threads_; }

  // The part of type T, made on first use: T(Runtime&) when T has that constructor, else T().
  // Parts live as long as the runtime, or longer while a thread still holds one.
  template <class T>
  std::shared_ptr<T> part() {
    std::lock_guard lock(parts_mu_);
    auto& slot = parts_[std::type_index(typeid(T))];
    if (!slot) {
      if constexpr (std::is_constructible_v<T, Runtime&>) slot = std::make_shared<T>(*this);
      else slot = std::make_shared<T>();
    }
    return std::static_pointer_cast<T>(slot);
  }

  // Writes one diagnostic line through the log service.
  void log(const std::string& line) const;

  // Stop is requested once the application begins to quit: a transfer that waits on the
  // outside world (a cloud provider's) watches it and ends at once, as a failure, so a quit
  // never waits out a silent server.
  std::stop_token quitting() const { return quit_.get_token(); }
  void begin_quit() { quit_.request_stop(); }

 private:
  const Services services_;
  base::Threads threads_;
  std::stop_source quit_;
  std::mutex parts_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> parts_;
};

// The current runtime: the one installed last, or a runtime with the system's services and
// nothing else until then.
Runtime& current();
std::shared_ptr<Runtime> current_shared();

// Makes `runtime` current for the rest of the process (the application's start-up).
void install(std::shared_ptr<Runtime> runtime);

// Shorthands over the current runtime.
template <class T>
std::shared_ptr<T> part() {
  return current().part<T>();
}
void log_line(const std::string& line);
// The current runtime's quit token (see Runtime::quitting()).
std::stop_token quitting();
// The microphone every recording and dictation opens: the desktop's input host, or the one the
// environment chooses when the services name none.
std::shared_ptr<audio::InputHost> microphone();
// Shows a file dialog through the runtime's dialogs and waits for the answer; without them
// answers as cancelled and says so in the log. Never on the main thread.
std::optional<std::filesystem::path> ask_dialog(const platform::DialogRequest& request);
void spawn(std::function<void(std::stop_token)> body);
void spawn(std::function<void()> body);
// Whole seconds since the Unix epoch on the runtime's wall clock.
std::uint64_t unix_now();

struct CoreScopes;

// A fresh runtime for as long as the object lives, with fresh process cells of the core (data
// key, locks, storage issues, diagnostics). On destruction it asks the runtime's threads to
// stop, waits for them, and restores what was current before.
class ScopedRuntime {
 public:
  explicit ScopedRuntime(Services services = {});
  ~ScopedRuntime();
  ScopedRuntime(const ScopedRuntime&) = delete;
  ScopedRuntime& operator=(const ScopedRuntime&) = delete;

  Runtime& operator*() const { return *runtime_; }
  Runtime* operator->() const { return runtime_.get(); }
  const std::shared_ptr<Runtime>& get() const { return runtime_; }

  // Waits for the runtime's threads without stopping them; false on time-out.
  bool wait_for_threads(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Whether every thread ended before the destructor gave up waiting (for the tests' checks).
  static constexpr auto kStopWait = std::chrono::seconds(180);

 private:
  std::unique_ptr<CoreScopes> core_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<Runtime> previous_;
};

}  // namespace tavlo::app::runtime
