// Starting and stopping the one long-form recording, and whether one runs.
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/hub/recording_transcription.h"
#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "audio/recording.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/data_dir.h"

namespace tavlo::app::recordings {

namespace fs = std::filesystem;
using core::json::Json;
using core::recordings::RecordingItem;
using core::recordings::RecordingStore;

namespace {

struct ActiveRecording {
  audio::RecordingHandle handle;
  audio::RecordingTailHandle tail;
  std::uint32_t sample_rate = 0;
  std::string file_name;
  std::uint64_t started_ts = 0;
  std::shared_ptr<LiveJob> job;
};

struct Lifecycle {
  std::mutex control;
  // Lock order: control first, then the slot; the slot is held only to look at, fill or empty
  // it (and during a start).
  std::mutex slot_mu;
  bool slot_filled = false;
  std::optional<ActiveRecording> active;
};

Lifecycle& lifecycle() { return *runtime::part<Lifecycle>(); }

// The first free name from `now` on: two recordings started within one second must not share
// (and so truncate) one file, and the index may still name a file that is gone from disk.
std::string free_file_name(const fs::path& folder, std::uint64_t now) {
  const auto taken = hub::recordings_slot().with([](RecordingStore& s) {
    std::vector<std::string> names;
    for (const auto& item : s.items) names.push_back(item.file_name);
    return names;
  }).value_or(std::vector<std::string>{});
  for (std::uint64_t n = now;; ++n) {
    std::string name = core::recordings::recording_file_name(n);
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    std::error_code ec;
    // A folder that cannot be looked into gives the name as it is: the writer then says why.
    if (!fs::exists(folder / name, ec) || ec) return name;
  }
}

}  // namespace

std::mutex& control_lock() { return lifecycle().control; }

void install_active_slot() {
  auto& l = lifecycle();
  std::lock_guard lock(l.slot_mu);
  l.slot_filled = true;
}

bool start_new_recording() {
  auto& l = lifecycle();
  std::lock_guard control(l.control);
  std::lock_guard slot(l.slot_mu);
  if (!l.slot_filled || l.active) return false;

  const fs::path folder = recordings_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  // Created with the process's umask; what is recorded into it is nobody else's to list.
  (void)core::storage::make_own_dir_private(folder);

  const std::uint64_t now = runtime::unix_now();
  const std::string file_name = free_file_name(folder, now);
  // Long-form recordings show no waveform: the levels go nowhere.
  auto started = audio::start_recording(folder / file_name, [](const audio::Bars&) {}, runtime::microphone());
  if (!started) {
    runtime::log_line("[kobu] failed to start recording: " + started.error());
    return false;
  }
  audio::RecordingTailHandle tail = started->tail();
  const std::uint32_t rate = started->sample_rate();
  std::shared_ptr<LiveJob> job;
  const auto h = hooks();
  if (h.transcription_enabled && h.transcription_enabled()) job = spawn_periodic_worker(tail, rate);
  l.active.emplace(ActiveRecording{std::move(*started), tail, rate, file_name, now, std::move(job)});
  return true;
}

namespace {

// A quit seals at once and leaves the transcript out: the process is about to end, and a
// transcription would end with it.
std::optional<Json> stop(bool quitting) {
  auto& l = lifecycle();
  std::unique_lock control(l.control);
  std::optional<ActiveRecording> active;
  {
    std::lock_guard slot(l.slot_mu);
    if (!l.slot_filled) return std::nullopt;
    active.swap(l.active);
  }
  if (!active) return std::nullopt;

  if (active->job) active->job->stop.store(true);
  active->handle.freeze();
  const bool overflowed = active->job && active->tail.overflowed();
  const auto result = std::move(active->handle).finalize();
  const std::uint32_t duration = result ? static_cast<std::uint32_t>(std::lround(result->duration_secs)) : 0;

  // Without an index, or without an id left in it, the file stays on disk unlisted; the next
  // start tries to list it again.
  bool saved = false;
  const auto item = list_finished_recording(active->started_ts, duration, active->file_name, saved);
  control.unlock();
  if (!item) return std::nullopt;

  if (saved) {
    if (!overflowed || quitting) (void)encrypt_recording_file(item->id, item->file_name, false);
    else add_deferred_encryption(item->id);
  }
  if (active->job && !quitting)
    spawn_post_stop_transcription({item->file_name, active->job, active->tail, item->id, overflowed});
  return item->to_reply_json(max_age());
}

}  // namespace

std::optional<Json> stop_active_recording() { return stop(false); }

bool stop_for_quit() { return stop(true).has_value(); }

Json LiveStatus::to_json() const {
  return Json{{"active", active}, {"started_ts", started_ts ? Json(*started_ts) : Json(nullptr)}};
}

LiveStatus live_status() {
  auto& l = lifecycle();
  std::lock_guard slot(l.slot_mu);
  if (!l.slot_filled || !l.active) return {};
  return {true, l.active->started_ts};
}

}  // namespace tavlo::app::recordings
