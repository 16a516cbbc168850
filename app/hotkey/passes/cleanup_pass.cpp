/*
 * Cleans one dictation and never fails: every failure or rejection returns the baseline, which is
 * the text with its layout commands applied and then post-processed. Level None or Raw mode
 * returns the baseline without asking the worker. Otherwise the worker cleans the marked text and
 * the markers it dropped are repaired. The repaired text is post-processed again and goes through
 * the acceptance gates against the baseline.
 */
#include "app/hotkey/passes/cleanup_pass.h"


#include "app/hotkey/session/controller.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "core/cleanup/gates.h"
#include "core/cleanup/layout.h"
#include "core/diagnostics/stage.h"

namespace tavlo::app::hotkey::imp {

namespace cleanup = core::cleanup;
using core::settings::CleanupLevel;
using core::settings::CleanupMode;

namespace {

void log(const std::string& line) { log_line(*controller(), line); }

}  // namespace

WorkerAnswer cleanup_via_worker(const CleanupContext& context, std::string_view text,
                                std::string_view purpose) {
  const auto messages = cleanup::build_messages(text, context);
  return with_worker([&](LocalWorker& worker) { return send_request(worker, messages, purpose); });
}

cleanup::CleanupProvider layout_repair_provider(CleanupMode mode, CleanupContext context) {
  // Captures the mode and context by value, so the provider does not depend on the pass's locals.
  // Any mode other than Local, or an unavailable worker, ends in the "cleanup provider
  // unavailable" error.
  return [mode, context = std::move(context)](std::string_view text) -> core::Result<std::string> {
    if (mode == CleanupMode::Local) {
      auto answer = cleanup_via_worker(context, text, "layout_repair");
      if (answer.kind == WorkerAnswer::Kind::Text) return std::move(answer.value);
      if (answer.kind == WorkerAnswer::Kind::Error) return core::Err(std::move(answer.value));
    }
    return core::Err(std::string("cleanup provider unavailable"));
  };
}

std::string cleanup_text(std::string_view text) {
  auto stage = core::diagnostics::StageGuard::enter(core::diagnostics::Stage::Cleaning, "cleanup");
  const auto settings = settings_snapshot();
  // The model gets the marked text, not the baseline, so that its layout markers can be counted
  // and repaired afterwards.
  const std::string marked = cleanup::pre_normalize_layout(text);
  std::string baseline = cleanup::post_process(marked);
  if (settings.cleanup_level == CleanupLevel::None || settings.cleanup_mode == CleanupMode::Raw)
    return baseline;

  const auto app = target_app();
  if (app) log("[kobu] cleanup target app: " + *app);
  // The second field is left empty for an ordinary cleanup.
  CleanupContext context{app, std::nullopt, current_language(), settings.cleanup_level};

  auto answer = cleanup_via_worker(context, marked, "cleanup");
  if (answer.kind == WorkerAnswer::Kind::Error) {
    log("[kobu] cleanup failed (" + answer.value + ") — pasting raw");
    return baseline;
  }
  if (answer.kind == WorkerAnswer::Kind::Unavailable) {
    log("[kobu] local cleanup model not wired yet — pasting raw");
    return baseline;
  }
  std::string candidate = std::move(answer.value);

  // A mismatch is only logged; the repair runs in every case and decides for itself.
  if (cleanup::count_layout_markers(marked) != cleanup::count_layout_markers(candidate))
    log("[kobu] layout marker mismatch on first pass — repairing");
  auto repaired = cleanup::repair_layout_markers(
      marked, std::move(candidate), layout_repair_provider(settings.cleanup_mode, context));
  if (!repaired) {
    log("[kobu] layout marker repair failed (" + repaired.error() + ") — pasting raw");
    return baseline;
  }

  std::string final_text = cleanup::post_process(*repaired);
  // The gates compare the edit with the baseline at the current level; if they reject it, the
  // baseline is pasted.
  if (!cleanup::gates::accepted(cleanup::gates::evaluate(baseline, final_text, settings.cleanup_level))) {
    log("[kobu] cleanup gate rejected the edit — pasting raw");
    return baseline;
  }
  return final_text;
}

}  // namespace tavlo::app::hotkey::imp
