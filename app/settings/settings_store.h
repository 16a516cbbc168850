// The settings store: the one live copy of the user's settings. Everything else reads private
// copies through settings_snapshot; update_settings replaces the value, saves settings.json
// and applies what changed (speech model reload, worker start or stop, overlay placement).
// The settings lock is held only to copy the value in or out, to raise the worker
// generation and to save; it comes before the generation lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// What a change of settings sets going beyond the store: a reload of the speech model, the
// start or stop of the local worker for a new generation. The application's builder fills it,
// since that work lives above the settings. Each effect runs on a counted thread of its own.
struct SettingsEffects {
  std::function<void()> reload_asr_model;
  std::function<void(std::uint64_t generation)> start_worker;
  std::function<void(std::uint64_t generation)> stop_worker;
};
void set_settings_effects(SettingsEffects effects);

// The worker generation: raised by every change of the cleanup mode, so that a worker start or
// stop that a later change has overtaken gives way. Read without its lock by those who only
// compare.
std::uint64_t worker_generation();
// Raises the generation by one under its lock and returns the new value; only the settings
// update calls it, while holding the settings lock.
std::uint64_t bump_worker_generation();
// The generation lock, for those who compare and act in one step; after the settings lock
// and the worker lock.
std::mutex& worker_generation_lock();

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

// What the user said of crash and usage reports, as the senders of reports must read it: nothing
// while the settings could not be read (their file locked or unreadable), because the defaults
// would then report on a user who opted out. While it is nothing, upload nothing, delete no
// pending report, and skip the monthly usage report without marking the month.
struct ReportingConsent {
  bool crash_reports = false;
  bool usage_insights = false;
};
std::optional<ReportingConsent> reporting_consent();
// The same for settings just loaded, before they are in the store (the crash-report upload
// starts before the store is filled).
std::optional<ReportingConsent> reporting_consent_of(const Settings& loaded);

#ifdef TAVLO_TEST_HOOKS
// Writes `settings` straight into memory, filled or not: nothing is saved and nothing applied.
void replace_settings_for_tests(Settings settings);
#endif


}  // namespace tavlo::app::hotkey::imp
