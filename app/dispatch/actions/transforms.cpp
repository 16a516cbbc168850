/*
 * Runs the local worker's transforms and the clip action, each ending in one overlay status or
 * card. transform_selection and transform_text both call transform_via_worker and post_process.
 * transform_selection records a history entry with the frontmost application and shows the summary
 * card. transform_text hands the text back and records nothing. clip_selection reads the selection
 * itself and records it under the tag.
 */
#include "app/dispatch/actions/transforms.h"

#include "app/dispatch/voice_actions.h"
#include "app/engines/worker_transforms.h"
#include "app/settings/settings_hooks.h"
#include "app/hub/store_slots.h"
#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "core/cleanup/layout.h"
#include "core/text/unicode.h"

namespace tavlo::app::dispatch {

namespace imp = hotkey::imp;
using imp::tr;
using imp::WorkerAnswer;

namespace {

// These are shared failure lines, so both transform paths word "not ready" and "failed" the same
// way.
void model_still_loading(base::EventSink& app) {
  status_text(app, tr("Error: model still loading", "Error: el modelo aún se está cargando"), false);
}

void transform_failed(base::EventSink& app) {
  status_text(app, tr("Error: transform failed", "Error: la transformación falló"), false);
}

}  // namespace

std::string transform_heading(TransformKind kind) { return imp::transform_label(kind, imp::is_spanish()); }

void transform_selection(base::EventSink& app, TransformKind kind, const std::string& selected) {
  const WorkerAnswer answer = imp::transform_via_worker(kind, selected);
  // A worker error is logged with its detail but shown only as the generic failure. Unavailable
  // means the model is not ready yet.
  if (answer.kind == WorkerAnswer::Kind::Error) {
    runtime::log_line("[kobu] transform on selection failed: " + answer.value);
    transform_failed(app);
    return;
  }
  if (answer.kind == WorkerAnswer::Kind::Unavailable) {
    model_still_loading(app);
    return;
  }
  // Clean-up runs before the output is both stored and shown, so the history record and the card
  // hold the same text.
  const std::string output = core::cleanup::post_process(answer.value);
  const auto application = platform::foreign_frontmost_bundle_id(runtime::current().services().desktop.workspace.get());
  const std::uint64_t now = runtime::unix_now();
  (void)hub::stats_slot().record([&](core::stats::StatsStore& stats) {
    stats.record_transform_capture(selected, {kind, output}, now, application);
    return true;
  });
  emit_summary(app, {transform_heading(kind), output});
}

std::optional<std::pair<std::string, TransformKind>> transform_text(base::EventSink& app, TransformKind kind,
                                                                     const std::string& text) {
  // Only this path checks for the cleanup model first, so a missing model gets its own message
  // rather than a worker failure.
  if (!imp::cleanup_model_present()) {
    status_text(app, tr("Error: cleanup model not found", "Error: no se encontró el modelo de limpieza"), false);
    return std::nullopt;
  }
  const WorkerAnswer answer = imp::transform_via_worker(kind, text);
  if (answer.kind == WorkerAnswer::Kind::Unavailable) {
    model_still_loading(app);
    return std::nullopt;
  }
  if (answer.kind == WorkerAnswer::Kind::Error) {
    runtime::log_line("[kobu] transform failed: " + answer.value);
    transform_failed(app);
    return std::nullopt;
  }
  // The cleaned text is returned with the kind it was asked for.
  return std::pair(core::cleanup::post_process(answer.value), kind);
}

core::Status clip_selection(base::EventSink& app, const std::optional<std::string>& tag) {
  auto selection = paste::imp::read_selection();
  // A read error is shown and then returned as the Status.
  if (!selection) {
    runtime::log_line("[kobu] couldn't read selection: " + selection.error());
    status_result(app, "", selection.error());
    return core::Err(selection.error());
  }
  // An absent selection and one of only white space are treated alike. Both are shown but return
  // success, since nothing selected is no error.
  if (!*selection || core::text::trim(**selection).empty()) {
    runtime::log_line("[kobu] clip: nothing selected");
    status_text(app, tr("Nothing selected", "Nada seleccionado"), false);
    return {};
  }
  const auto application = platform::foreign_frontmost_bundle_id(runtime::current().services().desktop.workspace.get());
  const std::uint64_t now = runtime::unix_now();
  (void)hub::stats_slot().record([&](core::stats::StatsStore& stats) {
    stats.record_clip(**selection, tag, now, application);
    return true;
  });
  status_text(app, tr("Clipped", "Recortado"), true);
  return {};
}

}  // namespace tavlo::app::dispatch
