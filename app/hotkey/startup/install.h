// The start-up initialiser: the one routine that brings the core to life in the current
// runtime. In order: keyboard layout, launch at login on a first start, the controller's cells,
// the data folder made private, the data key, settings and language, the push-to-talk binding,
// the crash-report upload, the stores with the first reminder and history-expiry passes and
// their loops, the speech-model loading and warm-up threads, the tick thread and last the key
// tap, so that no key reaches the state machine before everything it needs exists. It returns
// when the last thread has started.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "app/dispatch/voice_actions.h"
#include "app/hotkey/finalisation/dictation_stores.h"
#include "app/hotkey/session/hooks.h"
#include "core/settings/settings.h"

namespace tavlo::app::hotkey::imp {

// What a test or benchmark puts in place of the real thing. The defaults are the application's.
struct InstallOptions {
  // Settings to start from instead of those in settings.json.
  std::optional<core::settings::Settings> settings;
  // The language instead of the environment's override and the setting.
  std::optional<core::settings::Language> language;
  // The voice actions the controller hands commands to; the builder gives the application's
  // own when this is null.
  std::shared_ptr<dispatch::VoiceActions> voice_actions;
  // The dictionary, snippets and history as dictation reaches them, instead of their slots.
  std::optional<DictationStores> dictation_stores;
  // Stand-ins for the finalisation and the typed-command runner (the real ones when null).
  std::shared_ptr<SessionFinalizer> finalizer;
  std::shared_ptr<TypedCommandRunner> typed_commands;
  // The long-lived threads: the speech model's loading, warm-up and idle re-warm; the tick
  // thread; the key tap (only when the runtime has one).
  bool start_model_threads = true;
  bool start_tick_thread = true;
  bool start_key_tap = true;
  // The reminder loop and the daily history expiry (their first passes run either way).
  bool start_store_loops = true;
};

void install(const InstallOptions& options);

// The reminder loop started by install: every 15 s a reminder pass, for the runtime's life.
void reminder_thread(std::stop_token stop);

// The language chosen at start: TAVLO_LANGUAGE_OVERRIDE, then KOBU_LANGUAGE, then the setting.
// A variable that is set decides even when it names no language (English then).
core::settings::Language choose_language(core::settings::Language setting);

// Whether Tavlo runs in a Wayland session, from the values of XDG_SESSION_TYPE and
// WAYLAND_DISPLAY (null when unset). There an X11 client sees the keys, and reaches the windows,
// of X11 (XWayland) clients only, so start-up says that Tavlo needs an X11 session.
bool wayland_session(const char* session_type, const char* wayland_display);

// Connects what a settings change sets going (the speech model reload, the worker start and
// stop) to the settings store of the current runtime; part of install.
void connect_settings_effects();

// Lets the engines' warm-ups see the current runtime's controller (whether it is dictating, its
// clock); part of install.
void connect_engines_to_controller();

}  // namespace tavlo::app::hotkey::imp
