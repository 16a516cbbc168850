/*
 * Resolves a spoken name to an id inside a store slot's with() call, then emits the matching
 * event. Documents open in the overlay's viewer after their opening is counted. Templates open in
 * the hub's main window. The recording card carries the live recording status.
 */
#include "app/dispatch/actions/handoffs.h"

#include <optional>

#include "app/base/events.h"
#include "app/dispatch/voice_actions.h"
#include "app/documents/find_document.h"
#include "app/settings/settings_hooks.h"
#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/json/json.h"
#include "core/text/unicode.h"

namespace tavlo::app::dispatch {

using core::json::Json;
using hotkey::imp::tr;

void show_document(base::EventSink& app, std::string_view name) {
  const auto spoken = core::text::trim(name);
  const auto found = hub::documents_slot().with([&](core::documents::DocumentStore& store) -> std::optional<std::uint64_t> {
    const auto* entry = store.find(spoken);
    return entry ? std::optional(entry->id) : std::nullopt;
  });
  // The outer optional is empty when the store is not loaded and the inner one when no entry
  // matched; both give the same error.
  if (!found || !*found) {
    status_text(app, tr("Error: Couldn't find that document", "Error: no se encontró ese documento"), false);
    return;
  }
  preview_document(app, **found);
}

// Looks the entry up again by id, so a document deleted since the name was matched shows nothing.
void preview_document(base::EventSink& app, std::uint64_t id) {
  const auto entry = documents::find_document(id);
  if (!entry) return;
  const std::uint64_t now = runtime::unix_now();
  // A failed save of the count is the store writer's storage issue; the preview still shows.
  (void)hub::documents_slot().record([now](core::documents::DocumentStore& store) {
    store.record_opened(now);
    return true;
  });
  (void)app.emit(base::Window::Overlay, event::kDocumentPreview,
                 Json{{"id", entry->id}, {"name", entry->name}, {"kind", core::json::to_json(entry->kind)}});
}

void open_template(base::EventSink& app, std::string_view name) {
  const auto spoken = core::text::trim(name);
  const auto found = hub::templates_slot().with([&](core::templates::TemplateStore& store) -> std::optional<std::uint64_t> {
    const auto entry = store.find(spoken);
    return entry ? std::optional(entry->id) : std::nullopt;
  });
  if (!found || !*found) {
    status_text(app, tr("Error: Couldn't find that template", "Error: no se encontró esa plantilla"), false);
    return;
  }
  // The hub is shown first, so that its page is there to open the form when the event comes.
  if (const auto windows = runtime::current().services().windows) windows->show_main_window();
  (void)app.emit(base::Window::Main, event::kOpenTemplate, Json{{"template_id", **found}});
}

void preview_recording(base::EventSink& app) {
  (void)app.emit(base::Window::Overlay, event::kRecordingPreview, recordings::live_status().to_json());
}

}  // namespace tavlo::app::dispatch
