/*
 * Keeps the settings value, the worker generation and the builder's effects in one Store part of
 * the current runtime. Readers copy the value under the settings lock; update_settings swaps it,
 * raises the generation when the cleanup mode changed and saves, all under that lock, then outside
 * it spawns the effects and re-places the overlay. reset_settings puts locked settings back to
 * defaults, locking them again when the save fails.
 */
#include "app/settings/settings_store.h"

#include <atomic>

#include "app/settings/settings_hooks.h"
#include "app/runtime/runtime.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/data_dir.h"

namespace tavlo::app::hotkey::imp {

namespace settings = core::settings;

namespace {

struct Store {
  std::mutex mu;  // the settings lock
  std::optional<Settings> value;
  std::mutex generation_mu;  // the generation lock, after the settings lock
  // Atomic so worker_generation can read it without generation_mu; raises still go through that
  // lock.
  std::atomic<std::uint64_t> generation{0};
  std::mutex effects_mu;
  SettingsEffects effects;
};

Store& store() { return *runtime::part<Store>(); }

SettingsEffects effects() {
  // The effects are copied out, so they run without this lock held.
  std::lock_guard lock(store().effects_mu);
  return store().effects;
}

IoStatus not_initialized() {
  return core::Err(core::storage::IoError::other("settings store is not initialized"));
}

}  // namespace

void init_settings_store(Settings settings) {
  std::lock_guard lock(store().mu);
  if (!store().value) store().value = std::move(settings);
}

std::filesystem::path settings_path() {
  return core::storage::data_dir() / settings::kSettingsFile;
}

Settings settings_snapshot() {
  std::lock_guard lock(store().mu);
  return store().value ? *store().value : Settings::defaults();
}

std::optional<ModeAndGeneration> mode_and_generation() {
  std::lock_guard lock(store().mu);
  if (!store().value) return std::nullopt;
  // Bumps also happen under the settings lock, so the mode read here is paired with the generation
  // its last change produced.
  return ModeAndGeneration{store().value->cleanup_mode, worker_generation()};
}

IoStatus update_settings(Settings next) {
  const std::filesystem::path path = settings_path();
  Settings old;
  std::optional<std::uint64_t> new_generation;
  IoStatus saved;
  {
    std::unique_lock lock(store().mu);
    if (store().value) {
      // The old value is read under the same lock as the swap, so two writers each compare
      // against what they replaced.
      old = *store().value;
      *store().value = next;
      // Taken while the settings lock is held, in the order the header gives: settings lock, then
      // generation lock.
      if (next.cleanup_mode != old.cleanup_mode) new_generation = bump_worker_generation();
      // Saved before the lock is released, so the file never ends older than memory when
      // two writers race.
      saved = next.save(path);
    } else {
      // With the store empty, next is only saved, never kept in memory, and no generation is
      // raised, so no worker start or stop runs.
      lock.unlock();
      // Every later comparison is then against the defaults: an asr_model other than the default,
      // for instance, spawns a reload.
      old = Settings::defaults();
      saved = next.save(path);
    }
  }

  // Everything below runs after the settings lock is released, so a slow effect never blocks
  // readers.
  const SettingsEffects fx = effects();
  if (next.asr_model != old.asr_model && fx.reload_asr_model) runtime::spawn(fx.reload_asr_model);
  if (new_generation) {
    const std::uint64_t gen = *new_generation;
    // The new mode picks the callback: Local starts the worker, any other mode stops it. Example:
    // a change to Local that raises the generation from 3 to 4 spawns start_worker(4).
    const auto& change = next.cleanup_mode == settings::CleanupMode::Local ? fx.start_worker : fx.stop_worker;
    if (change) runtime::spawn([change, gen] { change(gen); });
  }
  // Called on this thread, not spawned, unlike the other effects.
  if (next.overlay_corner != old.overlay_corner) place_overlay();
  return saved;
}

void set_settings_effects(SettingsEffects effects) {
  std::lock_guard lock(store().effects_mu);
  store().effects = std::move(effects);
}

std::uint64_t worker_generation() { return store().generation.load(); }

std::uint64_t bump_worker_generation() {
  std::lock_guard lock(store().generation_mu);
  // fetch_add returns the value before the add: from 3 it stores 4, and the +1 returns 4.
  return store().generation.fetch_add(1) + 1;
}

std::mutex& worker_generation_lock() { return store().generation_mu; }

IoStatus persist_settings() {
  std::lock_guard lock(store().mu);
  if (!store().value) return not_initialized();
  return store().value->save(settings_path());
}

IoStatus reset_settings() {
  std::lock_guard lock(store().mu);
  if (!store().value) return not_initialized();
  // Only locked settings may be reset; otherwise the value and file stay as they are.
  if (!core::crypto::is_locked(settings::kSettingsLabel))
    return core::Err(core::storage::IoError::other("settings is not locked"));
  Settings fresh = Settings::defaults();
  fresh.crash_reporting_enabled = false;
  fresh.usage_insights_enabled = false;
  // Unlocked before the save, and locked again if the save fails, with the failure recorded as a
  // storage issue.
  core::crypto::unlock_store(settings::kSettingsLabel);
  auto saved = fresh.save(settings_path());
  if (!saved) {
    core::crypto::lock_store(settings::kSettingsLabel);
    core::crypto::record_storage_issue(settings::kSettingsLabel,
                                       "reset failed: " + saved.error().text());
    return saved;
  }
  // Memory takes the defaults only after the save succeeded, so a failed reset leaves both the
  // value and the lock unchanged.
  core::crypto::clear_storage_issues_for(settings::kSettingsLabel);
  *store().value = std::move(fresh);
  return saved;
}

std::optional<std::uint64_t> history_retention_secs() {
  return settings::max_age_secs(settings_snapshot().history_retention);
}

std::optional<std::uint64_t> cloud_history_retention_secs() {
  return settings::max_age_secs(settings_snapshot().cloud_history_retention);
}

std::optional<std::uint64_t> recording_retention_secs() {
  return settings::max_age_secs(settings_snapshot().recording_retention);
}

std::optional<ReportingConsent> reporting_consent() { return reporting_consent_of(settings_snapshot()); }

std::optional<ReportingConsent> reporting_consent_of(const Settings& loaded) {
  // While the settings label is locked the loaded values are ignored, whatever they hold.
  if (core::crypto::is_locked(settings::kSettingsLabel)) return std::nullopt;
  return ReportingConsent{loaded.crash_reporting_enabled, loaded.usage_insights_enabled};
}

bool recording_transcription_enabled() { return settings_snapshot().recording_transcription_enabled; }


#ifdef TAVLO_TEST_HOOKS
void replace_settings_for_tests(Settings settings) {
  std::lock_guard lock(store().mu);
  store().value = std::move(settings);
}
#endif

}  // namespace tavlo::app::hotkey::imp
