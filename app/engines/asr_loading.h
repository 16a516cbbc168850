// The shared speech engine: choosing its model file, checking it, loading it into the engine slot,
// warming it with half a second of silence and telling waiters that speech is ready; and the
// two long-lived threads that keep the models warm afterwards. The decode lock is held around
// every decode and warm-up and comes before the state-machine lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>

#include "app/engines/dictation_activity.h"
#include "asr/asr_engine.h"

namespace tavlo::app::hotkey::imp {

// The model file names the loader knows, in the order of the fallback search.
inline constexpr const char* kAsrFallbackOrder[] = {"ggml-large-v3-turbo.bin", "ggml-medium.bin",
                                                    "ggml-small.bin", "ggml-base.bin"};

// The file load_asr_model would take now: the setting's own model when present, else the
// first present file of the fallback order, else the setting-independent base path.
std::filesystem::path choose_asr_model_file();

// (Re)loads the speech model the settings choose; every outcome is reported on standard error
// and ends with speech marked ready.
void load_asr_model();
// The thread body started at start-up and when asr_model changes.
void load_asr_engine();
// Fills the model downloader's loader slot, so that every model file it installs reloads
// the speech model on the downloader's thread.
void connect_downloader_loader();

// A shared handle of the loaded engine, or none.
std::shared_ptr<asr::AsrEngine> current_asr_engine();
// Puts an engine in the slot (the loader; also the dictation tests' stand-ins).
void install_asr_engine(std::shared_ptr<asr::AsrEngine> engine);

std::mutex& decode_lock();

void mark_asr_ready();
bool asr_ready();
// Waits until speech is ready or until `timeout` passed; the flag's value at the end.
bool wait_asr_ready(std::chrono::milliseconds timeout);

// When the idle sweep last re-warmed the speech and the cleanup model (controller milliseconds).
std::uint64_t last_asr_rewarm_ms();
std::uint64_t last_cleanup_rewarm_ms();

// Once speech is ready (or after 60 s) starts the worker in local mode and warms it.
void warmup_wait_thread();

// One pass of the idle sweep at time `now` (milliseconds from the start instant): reap an
// idle worker in raw mode, then after 300,000 ms without dictation re-warm the speech and
// cleanup models, each at most once per 300,000 ms.
void idle_rewarm_pass(std::uint64_t now);
// The sweep thread: every 30 s on the runtime's sleeper, a pass at the controller's now_ms, until its
// runtime asks its threads to stop (never, outside tests).
void start_idle_rewarm_sweep(std::stop_token stop);


}  // namespace tavlo::app::hotkey::imp
