// Finalisation of a dictation: stop the capture, decode what the incremental passes have not
// confirmed (from one second before the confirmed point, with the confirmed text as prompt),
// check for a voice command, run the words through the dictionary, the snippets and the
// cleanup, deliver them (paste, text-command router or transform), record the session, run
// the command, announce the transcript, and tell the state machine that the session is over.
// That last step happens on every road, errors and panics included, or the key stays dead.
#pragma once

#include <cstdint>

#include "app/hotkey/session/hooks.h"
#include "core/state/machine.h"
#include "app/base/event_sink.h"

namespace tavlo::app::hotkey {

// The controller's finalizer: finalisation and incremental passes of this module.
class DictationFinalizer final : public SessionFinalizer {
 public:
  void finalize_dictation(base::EventSink& app, SessionId session,
                          std::uint64_t release_ms) override;
  void incremental_pass(SessionId session) override;
};

namespace imp {

void finalize_dictation(base::EventSink& app, core::state::machine::SessionId session,
                        std::uint64_t release_ms);

// Where the final decode starts and the engine's cutoff (10 ms units) for a confirmed boundary.
struct TailWindow {
  std::uint64_t start = 0;
  std::int64_t cutoff = 0;
};
TailWindow tail_window(std::uint64_t boundary);

// The largest absolute sample, NaN ignored; 0 for no samples.
float peak_level(const std::vector<float>& samples);

}  // namespace imp
}  // namespace tavlo::app::hotkey
