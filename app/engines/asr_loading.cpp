/*
 * Loads the speech model into a per-runtime engine slot and keeps the models warm. load_asr_model
 * takes the file choose_asr_model_file names, checks it against the downloader table's digest when
 * the table pins that name, loads and installs it, then warms it under the decode lock unless
 * push-to-talk was already used. Every path ends in mark_asr_ready, which releases wait_asr_ready.
 * warmup_wait_thread waits on that flag before it starts and warms the local cleanup worker. The
 * sweep thread runs idle_rewarm_pass every 30 s to reap an idle worker in raw mode and to re-warm
 * both models after an idle spell.
 */
#include "app/engines/asr_loading.h"

#include <atomic>
#include <condition_variable>
#include <string>

#include "app/engines/dictation_activity.h"
#include "app/engines/local_worker.h"
#include "app/settings/settings_store.h"
#include "app/engines/worker_transforms.h"
#include "app/models/asr_model_hook.h"
#include "app/models/downloader.h"
#include "app/runtime/runtime.h"
#include "asr/whisper_engine.h"

namespace tavlo::app::hotkey::imp {

namespace fs = std::filesystem;
namespace downloader = models::downloader;
using core::model::ModelKind;
using core::settings::AsrModel;
using core::settings::CleanupMode;
using SteadyClock = std::chrono::steady_clock;

namespace {

// This is both the idle threshold and the least gap between two re-warms of one model. Example:
// now=400,000, last idle 50,000 (350,000 ago) and last ASR re-warm 200,000 (200,000 ago): speech
// is not re-warmed, and cleanup is re-warmed only if its own time allows.
constexpr std::uint64_t kRewarmAfterMs = 300'000;
// After this, warmup_wait_thread starts the cleanup worker even though speech is not ready, so a
// slow model load does not hold cleanup back forever.
constexpr auto kWarmupWaitLimit = std::chrono::seconds(60);
constexpr auto kSweepPeriod = std::chrono::seconds(30);

void log(const std::string& line) { runtime::log_line(line); }

// Saturating difference: a `then` later than `now` gives 0 instead of wrapping to a huge value
// that would pass every threshold.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

long long elapsed_ms(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// An error while checking counts as absent, so an unreadable models folder falls through the
// fallback search to the base path.
bool file_present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// The mutex guards only swapping and copying the pointer. Callers keep their own shared_ptr, so a
// decode can go on while a new engine is installed.
struct EngineSlot {
  std::mutex mu;
  std::shared_ptr<asr::AsrEngine> engine;
};

// Nothing here sets it back to false, so a reload never makes waiters block again.
struct Ready {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
};

// The runtime's part: the engine slot, the ready flag, the decode lock and the two re-warm times.
struct EnginePart {
  EngineSlot slot;
  Ready ready;
  std::mutex decode;
  // Times on the controller's clock; 0 means never re-warmed.
  std::atomic<std::uint64_t> last_asr_rewarm{0};
  std::atomic<std::uint64_t> last_cleanup_rewarm{0};
};

EnginePart& part() { return *runtime::part<EnginePart>(); }
EngineSlot& engine_slot() { return part().slot; }
Ready& ready_flag() { return part().ready; }

// Only Small maps to the small model; every other setting maps to the base entry.
std::string_view own_file_name(AsrModel model) {
  return downloader::entry(model == AsrModel::Small ? ModelKind::asr_small : ModelKind::asr_base)
      .file_name;
}

// The speech model of the table that bears this file name, if any.
std::optional<ModelKind> pinned_kind(const std::string& file_name) {
  for (ModelKind kind : {ModelKind::asr_base, ModelKind::asr_small})
    if (downloader::entry(kind).file_name == file_name) return kind;
  return std::nullopt;
}

}  // namespace

fs::path choose_asr_model_file() {
  const fs::path dir = downloader::models_dir();
  const fs::path preferred = dir / own_file_name(settings_snapshot().asr_model);
  if (file_present(preferred)) return preferred;
  for (const char* name : kAsrFallbackOrder)
    if (file_present(dir / name)) return dir / name;
  // Returned even when absent; load_asr_model then logs it as missing.
  return dir / "ggml-base.bin";
}

void load_asr_model() {
  const fs::path path = choose_asr_model_file();
  // Speech is still marked ready, so waiters do not sit out their timeout. The slot is left as it
  // was: the previous engine, or null.
  if (!file_present(path)) {
    log("[kobu] ASR model not found at " + path.string());
    mark_asr_ready();
    return;
  }

  // Every file the table pins is checked, whichever setting led to it; a file of another
  // name has no digest to compare with and loads unchecked.
  if (auto kind = pinned_kind(path.filename().string())) {
    if (!downloader::verify_integrity(*kind)) {
      log("[kobu] ASR model failed its integrity check — refusing to load a possibly-corrupted file");
      mark_asr_ready();
      return;
    }
  }

  auto loaded = asr::WhisperEngine::load(path);
  if (!loaded) {
    log("[kobu] ASR model load failed: " + loaded.error());
    mark_asr_ready();
    return;
  }
  std::shared_ptr<asr::AsrEngine> engine = std::move(*loaded);
  // Installed before the warm-up so that a dictation starting now can already use it; the two then
  // contend for the decode lock.
  install_asr_engine(engine);
  log("[kobu] ASR model loaded — ready to transcribe");

  // Checked once without the lock so a running decode is not waited for. It is checked again under
  // the lock, since a dictation may have begun while this thread waited.
  if (ptt_was_used()) {
    log("[kobu] skipping ASR warm-up — already dictating");
  } else {
    // Taken before the lock, so the logged time includes waiting for it.
    const auto start = SteadyClock::now();
    std::unique_lock decode(decode_lock());
    if (ptt_was_used()) {
      decode.unlock();
      log("[kobu] skipping ASR warm-up — already dictating");
    } else {
      auto warmed = engine->warmup();
      decode.unlock();
      if (!warmed) {
        log("[kobu] ASR warm-up failed (harmless): " + warmed.error());
      } else {
        log("[kobu] ASR warmed up in " + std::to_string(elapsed_ms(start)) +
                 "ms — first dictation skips this");
      }
    }
  }
  mark_asr_ready();
}

void load_asr_engine() { load_asr_model(); }

void connect_downloader_loader() { models::set_load_asr_model([] { load_asr_model(); }); }

std::shared_ptr<asr::AsrEngine> current_asr_engine() {
  std::lock_guard lock(engine_slot().mu);
  return engine_slot().engine;
}

void install_asr_engine(std::shared_ptr<asr::AsrEngine> engine) {
  std::shared_ptr<asr::AsrEngine> previous;
  {
    std::lock_guard lock(engine_slot().mu);
    previous = std::exchange(engine_slot().engine, std::move(engine));
  }
  // The old engine goes when its last holder lets go, never under the slot's lock.
}

std::mutex& decode_lock() { return part().decode; }

void mark_asr_ready() {
  std::lock_guard lock(ready_flag().mu);
  ready_flag().ready = true;
  ready_flag().cv.notify_all();
}

bool asr_ready() {
  std::lock_guard lock(ready_flag().mu);
  return ready_flag().ready;
}

bool wait_asr_ready(std::chrono::milliseconds timeout) {
  auto& flag = ready_flag();
  std::unique_lock lock(flag.mu);
  return flag.cv.wait_for(lock, timeout, [&] { return flag.ready; });
}

std::uint64_t last_asr_rewarm_ms() { return part().last_asr_rewarm.load(); }
std::uint64_t last_cleanup_rewarm_ms() { return part().last_cleanup_rewarm.load(); }

void warmup_wait_thread() {
  if (!wait_asr_ready(std::chrono::duration_cast<std::chrono::milliseconds>(kWarmupWaitLimit)))
    log("[kobu] ASR warm-up still pending after 60s — starting cleanup worker anyway");
  if (settings_snapshot().cleanup_mode != CleanupMode::Local) return;
  start_local_worker(worker_generation());
  if (ptt_was_used()) {
    log("[kobu] skipping cleanup warm-up — already dictating, the real request warms it");
  } else {
    (void)warm_up_cleanup("startup");
  }
}

void idle_rewarm_pass(std::uint64_t now) {
  // Reaping runs on every pass, whatever the idle time, and only in raw mode; when
  // mode_and_generation gives nothing, no reap happens.
  if (auto read = mode_and_generation(); read && read->mode == CleanupMode::Raw)
    reap_idle_worker(read->generation, now);

  // Before the controller connects, now and last idle both read 0; since gives 0 < 300,000, so the
  // pass stops here.
  if (since(now, last_idle_ms()) < kRewarmAfterMs) return;

  if (since(now, part().last_asr_rewarm.load()) >= kRewarmAfterMs) {
    // The engine is copied out of the slot, so a reload during the warm-up cannot destroy it.
    if (auto engine = current_asr_engine(); engine && !is_dictating()) {
      std::unique_lock decode(decode_lock());
      // Looked at again under the decode lock: a dictation that began meanwhile wins.
      if (!is_dictating()) {
        const auto start = SteadyClock::now();
        auto warmed = engine->warmup();
        const auto ms = elapsed_ms(start);
        decode.unlock();
        if (warmed) {
          log("[kobu] idle re-warm: ASR in " + std::to_string(ms) + "ms");
          // Stamped with a fresh clock read after the warm-up, and only on success, so a failed
          // warm-up is retried on the next pass.
          part().last_asr_rewarm = activity_now_ms();
        } else {
          log("[kobu] idle re-warm: ASR failed (harmless): " + warmed.error());
        }
      }
    }
  }

  if (since(now, part().last_cleanup_rewarm.load()) >= kRewarmAfterMs) {
    // Moved only when warm_up_cleanup succeeds. In raw mode, at level None, while dictating or
    // with no Running worker, every pass past the idle threshold tries again.
    if (warm_up_cleanup("idle re-warm")) part().last_cleanup_rewarm = activity_now_ms();
  }
}

void start_idle_rewarm_sweep(std::stop_token stop) {
  const auto sleeper = runtime::current().services().sleeper;
  while (!stop.stop_requested()) {
    // The sleep comes first, so the first pass is 30 s after the start. A stop that arrives during
    // the sleep skips the pass.
    sleeper->sleep_for(kSweepPeriod);
    if (stop.stop_requested()) break;
    idle_rewarm_pass(activity_now_ms());
  }
}


}  // namespace tavlo::app::hotkey::imp
