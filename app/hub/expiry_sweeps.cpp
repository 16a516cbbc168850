/*
 * Runs the expiry of recordings and of cloud answers, either as a single pass or as a background
 * loop. start_loop spawns a runtime thread that hands repeat_every the period. On each pass it
 * asks the max_age callback for the current retention before calling the sweep function. The
 * recordings sweep edits and saves the index inside its slot, and only after a successful save
 * deletes each audio file under that file's lock. The cloud-history sweep leaves saving to the
 * slot's record call and only tells it whether anything expired.
 */
#include "app/hub/expiry_sweeps.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/hub/periodic.h"
#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"

namespace tavlo::app {

namespace {

void start_loop(std::uint64_t period_secs, std::function<std::optional<std::uint64_t>()> max_age,
                void (*sweep)(std::optional<std::uint64_t>)) {
  // max_age is moved into the thread's lambda, so the thread owns the callback; sweep is a plain
  // function pointer copied by value.
  runtime::spawn([period_secs, sweep, max_age = std::move(max_age)](std::stop_token stop) {
    // The retention is read afresh before every pass, so a setting changed between passes applies
    // to the next one. An empty callback passes nullopt, which means no age limit.
    hub::repeat_every(stop, std::chrono::seconds(period_secs), [&] { sweep(max_age ? max_age() : std::nullopt); });
  });
}

}  // namespace

namespace recordings {

void sweep_expired(std::optional<std::uint64_t> max_age_secs) {
  auto& slot = hub::recordings_slot();
  const std::string label(slot.label());
  std::vector<core::recordings::RecordingItem> expired;
  // An empty result from with (store not loaded) becomes false through value_or, so no file is
  // deleted.
  const bool saved = slot.with([&](core::recordings::RecordingStore& store) {
                           expired = store.expire(runtime::unix_now(), max_age_secs);
                           // Nothing expired: the pass counts as saved, and the deletion loop
                           // below has nothing to do.
                           if (expired.empty()) return true;
                           if (store.save(slot.path())) return true;
                           // The save failed, so the items go back into the index and expired is
                           // emptied; no file is removed this pass, and the next sweep tries
                           // again.
                           for (auto& item : expired) store.restore(std::move(item));
                           expired.clear();
                           // The writer's own issue under this label is replaced by one saying
                           // that the deletion waits.
                           core::crypto::clear_write_issues_for(label);
                           core::crypto::record_storage_issue(label,
                                                              "couldn't persist expiry — deletion deferred to next sweep");
                           return false;
                         }).value_or(false);
  if (!saved) return;
  // The index no longer names them: their files can go.
  const std::filesystem::path folder = slot.path().parent_path() / "recordings";
  for (const auto& item : expired) {
    const std::string payload = payload_label(item.file_name);
    {
      // An export or an encryption of the same file finishes first.
      const auto mu = file_lock(payload);
      std::lock_guard lock(*mu);
      std::error_code ec;
      // The error_code overload keeps a failed removal from throwing, and ec is not looked at.
      std::filesystem::remove(folder / item.file_name, ec);  // one already gone is fine
    }
    // The payload's label is forgotten only after its file is removed and the file lock is
    // released.
    core::crypto::unlock_store(payload);
    core::crypto::clear_storage_issues_for(payload);
  }
}

void start_expiry_sweep(std::function<std::optional<std::uint64_t>()> max_age) {
  // Passes run every kExpiryPeriodSecs, 300 s for recordings.
  start_loop(kExpiryPeriodSecs, std::move(max_age), &sweep_expired);
}

}  // namespace recordings

namespace cloud_history {

void sweep_expired(std::optional<std::uint64_t> max_age_secs) {
  // The lambda's result tells record whether the store changed: true only when expire removed at
  // least one answer.
  hub::cloud_history_slot().record([&](core::cloud_history::CloudHistoryStore& store) {
    return !store.expire(runtime::unix_now(), max_age_secs).empty();
  });
}

void start_expiry_sweep(std::function<std::optional<std::uint64_t>()> max_age) {
  // Passes run every kExpiryPeriodSecs, 86,400 s (one day) for cloud answers.
  start_loop(kExpiryPeriodSecs, std::move(max_age), &sweep_expired);
}

}  // namespace cloud_history

}  // namespace tavlo::app
