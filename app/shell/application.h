// The one builder of the running application: it fills the current runtime with what start-up
// gives each subsystem (data key and stores, settings and language, the controller's cells and
// the parts it hands work to, the effects of a settings change, the model downloader's hooks)
// and registers the commands. The application, the tests and the benchmarks all build through
// it; the options carry what a test or benchmark puts in place of the real thing.
#pragma once

#include <memory>
#include <optional>

#include "app/bridge/registry/registry.h"
#include "app/dispatch/voice_actions.h"
#include "app/hotkey/finalisation/dictation_stores.h"
#include "app/hotkey/session/hooks.h"
#include "core/settings/settings.h"

namespace tavlo::app::shell {

struct ApplicationOptions {
  // Settings to start from instead of those in settings.json.
  std::optional<core::settings::Settings> settings;
  // The language instead of the environment's override and the setting.
  std::optional<core::settings::Language> language;
  // The voice actions the controller hands commands to; none until they are built.
  std::shared_ptr<dispatch::VoiceActions> voice_actions;
  // The dictionary, snippets and history as dictation reaches them, instead of the stores.
  std::optional<hotkey::DictationStores> dictation_stores;
  // Stand-ins for the finalisation and the typed-command runner (the real ones when null).
  std::shared_ptr<hotkey::SessionFinalizer> finalizer;
  std::shared_ptr<hotkey::TypedCommandRunner> typed_commands;
  // Start the key tap's thread (when the runtime has a key tap).
  bool start_key_tap = false;
};

// Builds the application in the current runtime and registers its commands with `commands`
// when one is given. Start-up problems are reported and survived: a store that cannot be read
// comes up empty and locked.
void build_application(const ApplicationOptions& options, bridge::CommandRegistry* commands = nullptr);

// Connects what a settings change sets going (the speech model reload, the worker start and
// stop) to the settings store of the current runtime; part of the build.
void connect_settings_effects();

// The language chosen at start: TAVLO_LANGUAGE_OVERRIDE, then KOBU_LANGUAGE, then the setting.
// A variable that is set decides even when it names no language (English then).
core::settings::Language choose_language(core::settings::Language setting);

}  // namespace tavlo::app::shell
