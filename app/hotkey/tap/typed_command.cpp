/*
 * Runs on the key-tap thread when the typed-command window closes. It disarms the window and
 * empties the controller's typed buffer under its mutex. The text is tried against the command
 * grammar, then the snippet store, then the grammar again after after_wake_word. A supported match
 * becomes a TypedCommandJob on a detached thread, which erases the typed characters and then
 * dispatches the command to voice actions. A snippet gets a detached thread that erases and
 * pastes. The tap thread itself only matches and spawns.
 */
#include "app/hotkey/tap/typed_command.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/dispatch/voice_actions.h"
#include "app/hotkey/session/controller.h"
#include "app/base/debug_text.h"
#include "app/hotkey/finalisation/dictation_stores.h"
#include "app/hotkey/session/events.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/tz_offset.h"
#include "app/engines/worker_transforms.h"
#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "core/command/grammar.h"
#include "core/text/unicode.h"

namespace tavlo::app::hotkey {

// Forwards to the free function; the class only adapts it to the TypedCommandRunner interface.
void TypedCommands::run_typed_command() { imp::run_typed_command(); }

namespace imp {
namespace {

namespace cmd = core::command;
using core::cleanup::TransformKind;

// Logs through whichever controller is current at the call, since the job threads below carry no
// Controller handle of their own.
void log(const std::string& line) { log_line(*controller(), line); }

bool blank(const std::string& text) { return core::text::trim(text).empty(); }

// Blank message words after a known contact, or no contact at all.
bool contact_supported(const std::optional<dispatch::ContactHit>& hit) {
  // True when there is no hit at all, or when the hit's leftover message trims to nothing; a hit
  // that still has message words makes the match unsupported.
  return !hit || blank(hit->message);
}

void transform_selection(base::EventSink& app, dispatch::VoiceActions& a, TransformKind kind) {
  const bool email = kind == TransformKind::Email;
  const std::string what = email ? "typed email reply" : "typed transform";
  // The cleanup model is checked before the selection is read, so a reply that cannot be drafted
  // never touches the selection.
  if (email && !cleanup_model_present()) {
    (void)emit_status(app,
                      tr("Error: cleanup model not found",
                         "Error: no se encontró el modelo de limpieza"),
                      false);
    return;
  }
  auto selection = paste::imp::read_selection();
  // A failed read is only logged; the user sees no status for it.
  if (!selection) {
    log("[kobu] " + what + ": couldn't read selection: " + selection.error());
    return;
  }
  // The read worked but returned no selection: unlike a read error, this one is shown to the user.
  if (!*selection) {
    log("[kobu] " + what + ": nothing selected");
    (void)emit_status(app, tr("Nothing selected", "Nada seleccionado"), false);
    return;
  }
  if (email) {
    a.draft_email_reply(app, **selection);
  } else {
    a.transform_selection(app, kind, **selection);
  }
}

}  // namespace

std::uint32_t typed_erase_count(std::string_view typed) {
  std::uint32_t count = 0;
  std::size_t pos = 0;
  while (pos < typed.size()) {
    // next_code_point moves pos past one whole UTF-8 code point, so a multi-byte character counts
    // once: "añ" followed by Escape is four bytes and counts 2.
    const char32_t c = core::text::next_code_point(typed, pos);
    const bool inserts_nothing =
        (c < 0x20 && c != U'\t' && c != U'\r' && c != U'\n') || c == 0x7F;
    if (!inserts_nothing) ++count;
  }
  return count;
}

bool typed_supported(const cmd::CommandMatch& match) {
  // Each command kind is sorted into one of four groups: always run, run only with no trailing
  // text, run only when the contact lookup leaves no message, or never run.
  return std::visit(
      [&](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::AddTask> || std::is_same_v<C, cmd::AddReminder> ||
                      std::is_same_v<C, cmd::PullUp> || std::is_same_v<C, cmd::OpenApp> ||
                      std::is_same_v<C, cmd::ShowDocument> ||
                      std::is_same_v<C, cmd::FillOutTemplate> ||
                      std::is_same_v<C, cmd::SearchDrive> || std::is_same_v<C, cmd::SearchGoogle> ||
                      std::is_same_v<C, cmd::ClipTag> || std::is_same_v<C, cmd::AddNote> ||
                      std::is_same_v<C, cmd::StartRecording>) {
          return true;
        } else if constexpr (std::is_same_v<C, cmd::Transform> ||
                             std::is_same_v<C, cmd::BlankEmail> ||
                             std::is_same_v<C, cmd::BlankWhatsapp>) {
          // For these kinds any words left after the command make the match unsupported, so the
          // typed text stays in place.
          return blank(match.text);
        } else if constexpr (std::is_same_v<C, cmd::BlankEmailTo>) {
          // Without voice actions the contact cannot be looked up, so the match counts as
          // unsupported.
          auto a = dispatch::voice_actions();
          return a && contact_supported(a->contact_email(match.text));
        } else if constexpr (std::is_same_v<C, cmd::BlankWhatsappTo>) {
          auto a = dispatch::voice_actions();
          return a && contact_supported(a->contact_whatsapp(match.text));
        } else {
          // Every alternative not listed above falls here and is left as typed.
          return false;
        }
      },
      match.command);
}

namespace {

// Erases the typed text and carries out the match on a thread of its own, when the typed path
// supports it.
void run_match(const std::shared_ptr<Controller>& c, const std::string& typed, cmd::CommandMatch match) {
  log_line(*c, "[kobu] typed-command matched: " + cmd::describe(match.command) + " (remaining " +
                   base::debug_quote(match.text) + ")");
  // This returns before anything is erased, so an unsupported match leaves the typed text
  // untouched.
  if (!typed_supported(match)) {
    log_line(*c, "[kobu] typed-command: recognized but not supported for typed input yet, "
                 "leaving as-is");
    return;
  }
  auto app = app_handle(*c);
  // With no application handle stored yet, the match is dropped silently and nothing is erased.
  if (!app) return;
  // The erase count comes from the whole typed text, not the match text, so a match read after the
  // wake word still erases everything the user typed.
  TypedCommandJob job{app, std::move(match.command), std::move(match.text), typed_erase_count(typed)};
  // The job is moved into the thread; the backspaces and the action run there, not on the tap
  // thread.
  spawn_detached(c, [job = std::move(job)]() mutable { execute_typed_command(std::move(job)); });
}

// The snippet expansion of the typed text, when it is a trigger.
std::optional<std::string> snippet_expansion(const std::string& typed) {
  const auto expand = dictation_stores().expand_snippets;
  // No expansion hook installed means no snippet can match.
  if (!expand) return std::nullopt;
  auto expanded = expand(typed);
  // An expansion identical to the typed text counts as none, so the same text is not erased and
  // pasted back.
  if (!expanded || !expanded->matched || expanded->text == typed) return std::nullopt;
  return std::move(expanded->text);
}

}  // namespace

void run_typed_command() {
  auto c = controller();
  // The window is disarmed and the change is announced before the buffer is taken.
  c->typed_armed = false;
  emit_typed_armed(*c, false);
  std::string typed;
  {
    std::lock_guard lock(c->typed_buffer_mu);
    // The buffer is swapped for an empty string under the lock, which leaves it clear for the next
    // window.
    typed = std::exchange(c->typed_buffer, std::string());
  }
  // An empty window does nothing.
  if (typed.empty()) return;

  // The language is read once and used for both grammar readings.
  const bool spanish = is_spanish();
  if (auto match = cmd::match_command(typed, spanish)) {
    run_match(c, typed, std::move(*match));
    return;
  }
  // The snippet check sits between the two grammar readings, so a trigger wins over the wake-word
  // reading of the same text.
  if (auto expansion = snippet_expansion(typed)) {
    log_line(*c, "[kobu] typed snippet expanded: " + base::debug_quote(typed) + " -> " +
                     base::debug_quote(*expansion));
    spawn_detached(c, [typed = std::move(typed), expansion = std::move(*expansion)]() mutable {
      paste_typed_snippet(std::move(typed), std::move(expansion));
    });
    return;
  }
  // Typed, the wake word is left out ("open tasks"): read the text again as said after it.
  if (auto match = cmd::match_command(cmd::after_wake_word(typed), spanish)) {
    run_match(c, typed, std::move(*match));
    return;
  }
  // Nothing matched: the text stays as typed and is only logged.
  log_line(*c, "[kobu] typed-command: no match on " + base::debug_quote(typed));
}

void execute_typed_command(TypedCommandJob job) {
  // Failed keystrokes (no Accessibility) are dropped: the command still runs.
  (void)paste::imp::send_backspaces(job.erase_count);
  base::EventSink& app = *job.app;
  auto a = dispatch::voice_actions();
  // This is computed before the check below because only a task reports the missing voice actions
  // to the user.
  const bool is_task = std::holds_alternative<cmd::AddTask>(job.command);
  if (!a) {
    log("[kobu] voice actions are not available yet");
    if (is_task) (void)emit_status(app, tr("Error: Couldn't add task", "Error: no se pudo añadir la tarea"), false);
    return;
  }
  const std::string& text = job.text;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::AddTask>) {
          if (a->add_task_and_save(text)) {
            (void)emit_status(app, tr("Added to Tasks", "Añadido a Tareas"), true);
          } else {
            (void)emit_status(app, tr("Error: Couldn't add task", "Error: no se pudo añadir la tarea"),
                              false);
          }
        } else if constexpr (std::is_same_v<C, cmd::AddReminder>) {
          // The reminder is stamped with the current Unix seconds and the stored UTC offset in
          // minutes.
          a->stage_reminder(app, text, runtime::unix_now(), tz_offset_minutes());
        } else if constexpr (std::is_same_v<C, cmd::PullUp>) {
          a->pull_up(app, c.target);
        } else if constexpr (std::is_same_v<C, cmd::Transform>) {
          transform_selection(app, *a, c.kind);
        } else if constexpr (std::is_same_v<C, cmd::OpenApp>) {
          auto [status, ok] = a->open_app(c.name);
          (void)emit_status(app, status, ok);
        } else if constexpr (std::is_same_v<C, cmd::BlankEmail>) {
          a->stage_blank_email(app, text);
        } else if constexpr (std::is_same_v<C, cmd::BlankEmailTo>) {
          a->email_to_contact(app, text);
        } else if constexpr (std::is_same_v<C, cmd::BlankWhatsapp>) {
          a->stage_blank_whatsapp(app, text);
        } else if constexpr (std::is_same_v<C, cmd::BlankWhatsappTo>) {
          a->whatsapp_to_contact(app, text);
        } else if constexpr (std::is_same_v<C, cmd::ShowDocument>) {
          a->show_document(app, text);
        } else if constexpr (std::is_same_v<C, cmd::FillOutTemplate>) {
          a->open_template(app, text);
        } else if constexpr (std::is_same_v<C, cmd::SearchDrive>) {
          a->search_drive(app, text);
        } else if constexpr (std::is_same_v<C, cmd::SearchGoogle>) {
          a->search_google(app, text);
        } else if constexpr (std::is_same_v<C, cmd::ClipTag>) {
          // A failed clip is logged only; no status is emitted here.
          if (auto clipped = a->clip_selection(app, c.tag); !clipped) {
            log("[kobu] typed clip failed: " + clipped.error());
          }
        } else if constexpr (std::is_same_v<C, cmd::AddNote>) {
          // The note and recording commands take no text; the job's text is ignored for them.
          a->stage_note(app);
        } else if constexpr (std::is_same_v<C, cmd::StartRecording>) {
          a->preview_recording(app);
        }
      },
      job.command);
}

void paste_typed_snippet(std::string typed, std::string expansion) {
  (void)paste::imp::send_backspaces(typed_erase_count(typed));
  (void)paste::imp::paste_text(expansion);
}

}  // namespace imp
}  // namespace tavlo::app::hotkey
