// SETTINGS_STORE: the one live copy of the user's settings. Everything else reads private
// copies through settings_snapshot; update_settings replaces the value, saves settings.json
// and applies what changed (speech model reload, worker start or stop, overlay placement).
// The settings lock is held only to copy the value in or out, to raise the worker
// generation and to save; it comes before the generation lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/settings/settings.h"
#include "core/storage/io_error.h"

namespace tavlo::app::hotkey::imp {

using core::settings::Settings;
using core::storage::IoStatus;

// Fills the store once (the start-up initialiser, with Settings::load); a second fill is
// dropped.
void init_settings_store(Settings settings);

// data_dir()/"settings.json".
std::filesystem::path settings_path();

// A copy of the current settings; the defaults while the store is empty.
Settings settings_snapshot();

// The cleanup mode and the worker generation, read together under the settings lock;
// nothing while the store is empty.
struct ModeAndGeneration {
  core::settings::CleanupMode mode;
  std::uint64_t generation;
};
std::optional<ModeAndGeneration> mode_and_generation();

// Replaces the settings, saves them and applies the differences. The in-memory value and the
// effects do not depend on the save, whose result this is.
IoStatus update_settings(Settings next);

// Saves the current value again ("settings store is not initialized" while empty).
IoStatus persist_settings();

// After a key problem: the defaults (crash and usage reporting off) replace a locked store.
IoStatus reset_settings();

// Readers handed to other services; each takes a fresh snapshot.
std::optional<std::uint64_t> history_retention_secs();
std::optional<std::uint64_t> cloud_history_retention_secs();
std::optional<std::uint64_t> recording_retention_secs();
bool recording_transcription_enabled();

#ifdef TAVLO_TEST_HOOKS
void reset_settings_store_for_tests();
#endif

}  // namespace tavlo::app::hotkey::imp
