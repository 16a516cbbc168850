// The other services of the local worker beside the cleanup pass: text transforms (with a
// crash report when the worker turns out to have died), the warm-up request that only uses a
// worker already running, and whether the cleanup model file is on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/engines/local_worker.h"
#include "core/cleanup/transform_kind.h"

namespace tavlo::app::hotkey::imp {

using core::cleanup::TransformKind;

// "Bullets", "Shorten", "Actions", "Email", "EmailReply", "TranslateEs", "TranslateEn".
std::string_view transform_debug_name(TransformKind kind);

// The heading a transform's result is shown under: "List", "Summary", ... / "Lista", "Resumen", ...
std::string transform_label(TransformKind kind, bool spanish);

// One transform of `text` through the worker, started on demand. A failed request whose
// worker has ended leaves a worker_exit crash report for the next launch's upload.
WorkerAnswer transform_via_worker(TransformKind kind, std::string_view text);

// A short cleanup request whose answer is dropped, only to a worker already Running; true
// when the model answered.
bool warm_up_cleanup(std::string_view reason);

bool cleanup_model_present();

// How a worker process ended, read from its wait status.
struct WorkerExit {
  std::optional<std::int32_t> exit_code;  // a normal exit
  std::optional<std::int32_t> signal;     // an end by a signal
};
// The ended process's status without reaping it (the handle reaps it afterwards); nothing
// while it runs or when its state cannot be read. `grace` waits that long at most for a
// process whose output has already closed to finish ending.
std::optional<WorkerExit> ended_worker_status(LocalWorker& worker, std::chrono::milliseconds grace);

}  // namespace tavlo::app::hotkey::imp
