// The cleanup pass of a dictation: spoken layout commands become line breaks, the local model
// cleans the text through the worker, layout it dropped is put back, and the acceptance gates
// judge the edit. It never fails: every failure or rejection gives the baseline (the text with
// only its layout commands applied) and a "pasting raw" line on standard error.
#pragma once

#include <string>
#include <string_view>

#include "app/engines/local_worker.h"
#include "core/cleanup/marker_repair.h"
#include "core/cleanup/messages.h"
#include "core/settings/settings.h"

namespace tavlo::app::hotkey::imp {

using core::cleanup::CleanupContext;

std::string cleanup_text(std::string_view text);

// One request with the cleanup prompt of `context` for `text`, through the shared slot.
WorkerAnswer cleanup_via_worker(const CleanupContext& context, std::string_view text,
                                std::string_view purpose);

// The repair provider of one pass: asks the worker with the purpose "layout_repair" in local
// mode, else fails with "cleanup provider unavailable".
core::cleanup::CleanupProvider layout_repair_provider(core::settings::CleanupMode mode,
                                                      CleanupContext context);

}  // namespace tavlo::app::hotkey::imp
