/*
 * Runs the typed cloud conversation in the overlay: one optional attachment and a counter of the
 * latest request, both shared through the runtime. Opening the entry bumps the counter. Picking a
 * file or drawing a screenshot stores the attachment and returns a label the overlay shows. A send
 * takes the attachment, takes a new request number and calls the provider outside the lock. It
 * then emits the answer only if no newer request began meanwhile. Closing drops the attachment.
 */
#include "app/dispatch/actions/quick_entry.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "app/base/events.h"
#include "app/cloud/action.h"
#include "app/cloud/history.h"
#include "app/cloud/provider.h"
#include "app/dispatch/actions/cloud_instructions.h"
#include "app/dispatch/actions/screenshot.h"
#include "app/dispatch/voice_actions.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "core/cloud/prompts.h"
#include "core/text/unicode.h"
#include "platform/file_dialogs.h"

namespace tavlo::app::dispatch {

namespace imp = hotkey::imp;
using core::cloud::Attachment;
using core::cloud::QuickEntryResult;
using core::json::Json;
using imp::tr;

namespace {

// The attachment slot and the number of the latest request. The lock is held only while
// either changes, never during a dialog, a capture or a request.
struct QuickEntryState {
  std::mutex mu;
  std::optional<Attachment> attachment;
  // Increases with each send and each opening; only an answer whose number still equals it is
  // shown.
  std::uint64_t latest = 0;
};

QuickEntryState& state() { return *runtime::part<QuickEntryState>(); }

void put(Attachment attachment) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.attachment = std::move(attachment);
}

std::optional<Attachment> take() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return std::exchange(s.attachment, std::nullopt);
}

// Example: latest 4 gives request 5. An opening or another send during the call makes it 6, so
// still_latest(5) turns false and answer 5 is dropped.
std::uint64_t next_request() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return ++s.latest;
}

bool still_latest(std::uint64_t request) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.latest == request;
}

// The overlay gets the error code's enum name as the failure text.
std::string code_name(const core::cloud::CloudError& error) { return std::string(core::json::enum_name(error.code)); }

// The label is built before the attachment moves into the slot, where it replaces any earlier one.
core::Result<std::optional<Json>> keep(Attachment attachment) {
  Json label = quick_entry_attachment_label(attachment);
  put(std::move(attachment));
  return std::optional<Json>(std::move(label));
}

}  // namespace

// Bumping the counter makes the answer of any send still running from before this opening stale.
void open_cloud_quick_entry() {
  overlay_window();
  (void)next_request();
}

// Closing does not bump the counter, so a send still running can still show its answer.
void close_cloud_quick_entry() { clear_quick_entry_attachment(); }

void clear_quick_entry_attachment() { (void)take(); }

Json quick_entry_attachment_label(const Attachment& attachment) {
  if (std::holds_alternative<core::cloud::ImageAttachment>(attachment))
    return Json{{"kind", "image"}, {"label", tr("Screenshot", "Captura de pantalla")}};
  if (const auto* pdf = std::get_if<core::cloud::PdfAttachment>(&attachment))
    return Json{{"kind", "pdf"}, {"label", pdf->name}};
  return Json{{"kind", "text"}, {"label", std::get<core::cloud::TextAttachment>(attachment).name}};
}

// A cancelled dialog succeeds with no label and leaves any earlier attachment in place. A file
// that cannot be read, or breaks the configured provider's limits, fails with the error's code
// name.
core::Result<std::optional<Json>> pick_cloud_quick_entry_file() {
  platform::DialogRequest request;
  request.kind = platform::DialogRequest::Kind::OpenFile;
  request.parent = platform::DialogRequest::Parent::Overlay;
  const auto picked = runtime::ask_dialog(request);
  if (!picked) return std::optional<Json>{};
  const auto& p = cloud::provider(imp::settings_snapshot().cloud_provider);
  auto file = cloud::action::read_attachment(*picked, p.limits());
  if (!file) return core::Err(code_name(file.error()));
  return keep(std::move(*file));
}

// Three outcomes: an error, a cancelled capture (no label, slot untouched) or a shot that replaces
// the attachment.
core::Result<std::optional<Json>> capture_cloud_quick_entry_screenshot() {
  auto shot = take_screenshot();
  if (!shot) return core::Err(code_name(shot.error()));
  if (!*shot) return std::optional<Json>{};
  return keep(std::move(**shot));
}

std::string quick_entry_prompt() {
  static const char* const kEnglish =
      "You answer questions and write short pieces on request, inside an ongoing typed conversation.\n"
      "Be direct and concise \u2014 your answer appears in a small overlay card, not a document. Lead with the "
      "answer itself.\n"
      "Plain text only: no markdown \u2014 no # headings, no **bold**/*italic* asterisks, no ```code fences```, no "
      "| table | syntax. The card has no markdown renderer, so that syntax would show up as literal characters. Use "
      "blank lines between sections, a dash and a space for a list item, and short labeled lines instead of a "
      "table.\n"
      "Answer in the same language the user wrote their message in.\n"
      "After your answer, on a new line, add a block wrapped in <MEMORY></MEMORY> tags: a few sentences capturing "
      "whatever is worth remembering for a follow-up later in this same conversation \u2014 names, numbers, "
      "decisions, anything just discussed. Keep it a short paragraph, not a transcript. If context you remembered "
      "from earlier is included below, fold it together with this new exchange into one updated block, rather than "
      "describing only this turn. Never mention this block to the user; it is never shown to them.";
  static const char* const kSpanish =
      "Respondes preguntas y escribes textos breves cuando se te pide, dentro de una conversaci\u00f3n escrita en "
      "curso.\n"
      "S\u00e9 directo y conciso \u2014 tu respuesta aparece en una tarjeta peque\u00f1a, no en un documento. "
      "Empieza por la respuesta.\n"
      "Solo texto plano: sin markdown \u2014 sin encabezados con #, sin asteriscos de **negrita**/*cursiva*, sin "
      "bloques de ```c\u00f3digo```, sin sintaxis de | tabla |. La tarjeta no tiene un renderizador de markdown, "
      "as\u00ed que esos s\u00edmbolos aparecer\u00edan como caracteres literales. Usa l\u00edneas en blanco entre "
      "secciones, un guion y un espacio para cada elemento de una lista, y l\u00edneas breves con etiquetas en vez "
      "de una tabla.\n"
      "Responde en el mismo idioma en que el usuario escribi\u00f3 su mensaje.\n"
      "Despu\u00e9s de tu respuesta, en una l\u00ednea nueva, agrega un bloque envuelto en las etiquetas "
      "<MEMORY></MEMORY>: unas pocas frases que capturen lo que valga la pena recordar para una pregunta de "
      "seguimiento m\u00e1s adelante en esta misma conversaci\u00f3n \u2014 nombres, n\u00fameros, decisiones, lo "
      "que se acaba de tratar. Que sea un p\u00e1rrafo breve, no una transcripci\u00f3n. Si m\u00e1s abajo se "
      "incluye contexto que recordaste antes, comb\u00ednalo con este nuevo intercambio en un solo bloque "
      "actualizado, en vez de describir solo este turno. Nunca menciones este bloque al usuario; nunca se le "
      "muestra.";
  // Chosen at each call, so a language change applies to the next send.
  return imp::is_spanish() ? kSpanish : kEnglish;
}

void send_cloud_quick_entry(base::EventSink& app, const std::string& instruction,
                            const std::optional<std::string>& memory) {
  const std::string trimmed(core::text::trim(instruction));
  // An empty instruction returns before take, so the attachment stays for the next send.
  if (trimmed.empty()) return;
  // Taken before the key check, so the attachment is used up even when the turn fails.
  std::optional<Attachment> attachment = take();
  const std::uint64_t request_number = next_request();

  QuickEntryResult result;
  if (auto problem = cloud_key_state()) {
    // The attachment picked for this turn goes with the failed turn.
    result = QuickEntryResult{*problem};
  } else {
    std::string system = quick_entry_prompt();
    if (memory) {
      // Memory of only white space adds no context to the prompt.
      const std::string kept(core::text::trim(*memory));
      if (!kept.empty()) system += core::cloud::prompts::quick_entry_memory_context(kept, imp::current_language());
    }
    auto [request, kind] = cloud::action::configured_request(std::move(system), trimmed);
    if (attachment) request.attachments.push_back(std::move(*attachment));

    result = QuickEntryResult::from(cloud::action::call_provider(request, kind));
    // History records every successful answer, even one dropped below as stale.
    if (const auto* ok = std::get_if<core::cloud::QuickEntryOk>(&result.value))
      cloud_history::append_answer(trimmed, ok->answer.text, ok->answer);
  }
  // Checked after the provider call, which can take long, so only the newest request's answer
  // reaches the card.
  if (!still_latest(request_number)) {
    runtime::log_line("[kobu] cloud quick entry: a newer request came first; this answer is not shown");
    return;
  }
  (void)app.emit(base::Window::Overlay, event::kQuickEntryResult, result.to_json());
}

}  // namespace tavlo::app::dispatch
