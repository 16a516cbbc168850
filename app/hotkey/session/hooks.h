// What the controller hands on: the finalisation and incremental passes of a session, and the
// running of a typed command. Start-up installs the real ones; tests install their own.
#pragma once

#include <cstdint>

#include "core/state/machine.h"
#include "app/base/event_sink.h"

namespace tavlo::app::hotkey {

using core::state::machine::SessionId;

class SessionFinalizer {
 public:
  virtual ~SessionFinalizer() = default;
  // Runs on the session's own finalisation thread. It joins the session's opener
  // (imp::join_opener), takes its capture (imp::take_capture), and must end, on every path,
  // with a SessionFinished event for the session, or the key stays dead.
  virtual void finalize_dictation(base::EventSink& app, SessionId session,
                                  std::uint64_t release_ms) = 0;
  // Runs on a thread of its own while the session records.
  virtual void incremental_pass(SessionId session) = 0;
};

class TypedCommandRunner {
 public:
  virtual ~TypedCommandRunner() = default;
  // Runs on the key-tap thread at the second Right Option press; moves slow work elsewhere.
  virtual void run_typed_command() = 0;
};

}  // namespace tavlo::app::hotkey
