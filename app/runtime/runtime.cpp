/*
 * Holds the current runtime in one slot under a mutex and builds the free accessors (log, quit
 * token, microphone, dialogs, threads, wall time) on it. ScopedRuntime swaps in a fresh runtime
 * with fresh core state, and on destruction stops and waits for its threads, then swaps the
 * earlier runtime back.
 */
#include "app/runtime/runtime.h"

#include <atomic>
#include <cstdio>

#include "core/crypto/scoped_state.h"
#include "core/diagnostics/stage.h"
#include "app/base/log.h"
#include "app/runtime/pickers.h"

namespace tavlo::app::runtime {

namespace {

std::mutex& current_mu() {
  static std::mutex mu;
  return mu;
}

// Never destroyed: threads may still reach the runtime while the process ends.
std::shared_ptr<Runtime>& current_slot() {
  static auto* slot = new std::shared_ptr<Runtime>();
  return *slot;
}

std::shared_ptr<Runtime> exchange_current(std::shared_ptr<Runtime> next) {
  std::lock_guard lock(current_mu());
  // Swaps under the same lock current_shared reads with, and returns the runtime that was current
  // so a scope can restore it.
  return std::exchange(current_slot(), std::move(next));
}

}  // namespace

Runtime::Runtime(Services services) : services_(std::move(services)) {}

void Runtime::log(const std::string& line) const { base::write_log_line(services_.log, line); }

std::shared_ptr<Runtime> current_shared() {
  std::lock_guard lock(current_mu());
  auto& slot = current_slot();
  // With nothing installed yet, the first call makes a runtime whose clocks and sleeper are the
  // system's and whose other services are null.
  if (!slot) slot = std::make_shared<Runtime>(Services{});
  return slot;
}

Runtime& current() {
  // The slot keeps the runtime alive; a runtime is replaced only by a test's scope, after
  // its threads have ended.
  return *current_shared();
}

void install(std::shared_ptr<Runtime> runtime) { (void)exchange_current(std::move(runtime)); }

namespace {

// The environment's microphone of a runtime whose services name none.
struct EnvironmentMicrophone {
  std::shared_ptr<audio::InputHost> host = audio::host_from_environment();
};

}  // namespace

std::shared_ptr<audio::InputHost> microphone() {
  auto& rt = current();
  if (auto host = rt.services().desktop.audio_input) return host;
  // Without a named input host, the environment's host is made once as a part of this runtime, so
  // repeated calls share it.
  return rt.part<EnvironmentMicrophone>()->host;
}

void log_line(const std::string& line) { current().log(line); }

std::stop_token quitting() { return current().quitting(); }

std::optional<std::filesystem::path> ask_dialog(const platform::DialogRequest& request) {
  auto& rt = current();
  if (const auto dialogs = rt.services().dialogs) {
    // The guard lives until ask returns, so an Escape that ends the dialog, and one within the
    // grace after, is counted as the picker's.
    const PickerOpen open;
    return dialogs->ask(request);
  }
  rt.log("[kobu] no window to show the " + std::string(platform::dialog_kind_name(request.kind)) +
         " dialog in; answered as cancelled");
  return std::nullopt;
}
void spawn(std::function<void(std::stop_token)> body) { current().threads().spawn(std::move(body)); }
void spawn(std::function<void()> body) { current().threads().spawn(std::move(body)); }

std::uint64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        current().services().wall_clock->now().time_since_epoch())
                        .count();
  // A wall clock set before the epoch gives a negative count, clamped to 0.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

struct CoreScopes {
  core::crypto::ScopedCryptoState crypto;
  core::diagnostics::ScopedDiagnosticsState diagnostics;
};

ScopedRuntime::ScopedRuntime(Services services)
    : core_(std::make_unique<CoreScopes>()), runtime_(std::make_shared<Runtime>(std::move(services))) {
  // core_ is declared first, so the fresh crypto and diagnostics state exists before the new
  // runtime becomes current.
  previous_ = exchange_current(runtime_);
}

ScopedRuntime::~ScopedRuntime() {
  runtime_->threads().request_stop();
  // After kStopWait (180 s) the threads still running are only reported; the previous runtime is
  // put back either way.
  if (!runtime_->threads().wait_idle(kStopWait))
    std::fprintf(stderr, "[kobu] %zu runtime threads still running at the end of their scope\n",
                 runtime_->threads().running());
  (void)exchange_current(std::move(previous_));
}

bool ScopedRuntime::wait_for_threads(std::chrono::milliseconds timeout) const {
  return runtime_->threads().wait_idle(timeout);
}

}  // namespace tavlo::app::runtime
