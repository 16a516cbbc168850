/*
 * Runs the command step of a finished dictation as a `std::visit` over the command variant, with
 * one handler per kind. Some handlers act directly: Return, undo, repaste and the two spoken mode
 * switches. The rest read the selection or fetch the shared voice actions and pass the work on.
 * `is_text_routed` sorts the same kinds into those whose words the text-command router gets and
 * those it does not. Failures go to the log and, in most handlers, to an overlay status.
 */
#include "app/hotkey/finalisation/voice_commands.h"

#include <string>
#include <variant>

#include "app/dispatch/voice_actions.h"
#include "app/hotkey/session/controller.h"
#include "app/hotkey/session/events.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/engines/worker_transforms.h"
#include "app/paste/paste.h"
#include "core/cloud/intent.h"
#include "core/json/json.h"
#include "core/text/unicode.h"
#include "platform/key_codes.h"

namespace tavlo::app::hotkey::imp {
namespace {

namespace cmd = core::command;
using core::cleanup::TransformKind;
using core::settings::AsrModel;
using core::settings::CleanupLevel;
using core::settings::CleanupMode;

// Dereferences the controller, so one must exist whenever a command runs.
void log(const std::string& line) { log_line(*controller(), line); }

// The visits below name every kind of command, one call operator each and no catch-all, so
// that a new kind fails to compile here until it is decided.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// One call operator that returns the fixed `Answer` for `Kind`; `Yield` merges several of these so
// that one visitor gives a constant per kind.
template <bool Answer, class Kind>
struct YieldFor {
  bool operator()(const Kind&) const { return Answer; }
};
// The same answer for each listed kind.
template <bool Answer, class... Kinds>
struct Yield : YieldFor<Answer, Kinds>... {
  using YieldFor<Answer, Kinds>::operator()...;
};

// The `void` counterpart of `YieldFor`, for kinds whose handler does nothing.
template <class Kind>
struct IgnoreFor {
  void operator()(const Kind&) const {}
};
// Nothing to do for each listed kind.
template <class... Kinds>
struct Ignore : IgnoreFor<Kinds>... {
  using IgnoreFor<Kinds>::operator()...;
};

// Only logs; each caller reports its own status before calling this.
void command_failed(const std::string& error) { log("[kobu] command failed: " + error); }

// Null until the voice actions are set up. Callers then return with only this log line and no
// overlay status.
std::shared_ptr<dispatch::VoiceActions> actions() {
  auto a = dispatch::voice_actions();
  if (!a) log("[kobu] voice actions are not available yet");
  return a;
}

// Needs a trusted accessibility state and a key poster, otherwise it gives the keystroke error. It
// posts a key-down and then a key-up for Return.
core::Status press_return() {
  const auto desktop = paste::imp::installed_desktop();
  if (!desktop.trust || !desktop.trust->is_trusted() || !desktop.keys) {
    return core::Err(paste::imp::keystrokes_error());
  }
  // If the key-down fails, its error is returned and no key-up is posted.
  if (auto s = desktop.keys->post_key(platform::key::kReturn, true, 0); !s) return s;
  return desktop.keys->post_key(platform::key::kReturn, false, 0);
}

enum class Tier { Fast, Optimal };
// Matches the exact lower-case word only, with or without the Spanish accent; "Fast" gives no
// tier.
std::optional<Tier> tier_of(const std::string& word) {
  if (word == "fast" || word == "rapida" || word == "rápida") return Tier::Fast;
  if (word == "optimal" || word == "optima" || word == "óptima") return Tier::Optimal;
  return std::nullopt;
}

// For transcription, Fast picks the Base model and Optimal the Small one. For cleanup, Fast sets
// Raw mode with level None and Optimal sets Local with Light. The status shows the spoken word:
// "optima" for cleanup gives "Cleanup: Optima".
void switch_mode(base::EventSink& app, const std::string& word, bool transcription) {
  const auto tier = tier_of(word);
  if (!tier) {
    dispatch::emit_status(app, {tr("Error: unrecognized tier", "Error: nivel no reconocido"),
                                false, false});
    return;
  }
  // Takes a copy of the whole settings, changes one part of it and writes the whole copy back.
  auto settings = settings_snapshot();
  if (transcription) {
    settings.asr_model = *tier == Tier::Fast ? AsrModel::Base : AsrModel::Small;
  } else {
    settings.cleanup_mode = *tier == Tier::Fast ? CleanupMode::Raw : CleanupMode::Local;
    settings.cleanup_level = *tier == Tier::Fast ? CleanupLevel::None : CleanupLevel::Light;
  }
  (void)update_settings(std::move(settings));
  const std::string label = transcription ? tr("Transcription", "Transcripción")
                                          : tr("Cleanup", "Limpieza");
  dispatch::emit_status(app, {label + ": " + dispatch::capitalize_first(word), true, false});
  (void)app.emit(base::Window::Main, event::kSettingsChanged, nullptr);
}

// The selection for a command that works on it; none when the read failed (already reported)
// and an empty optional inside when nothing is selected.
std::optional<std::optional<std::string>> selection_or_report(base::EventSink& app) {
  // Three outcomes: the read failed, it gave an empty optional (nothing selected), or it gave the
  // selected text.
  auto selection = paste::imp::read_selection();
  if (!selection) {
    log("[kobu] couldn't read selection: " + selection.error());
    dispatch::status_result(app, "", selection.error());
    command_failed(selection.error());
    return std::nullopt;
  }
  return *selection;
}

// With no delivered text, every kind works on the selection. When there was text, only Bullets,
// Shorten, Actions and EmailReply read the selection; the other kinds were already handled.
void transform(base::EventSink& app, TransformKind kind, bool no_text) {
  const bool reads_selection = no_text || kind == TransformKind::Bullets ||
                               kind == TransformKind::Shorten || kind == TransformKind::Actions ||
                               kind == TransformKind::EmailReply;
  // Words with an e-mail or translation were transformed and pasted during delivery.
  if (!reads_selection) return;
  auto selection = selection_or_report(app);
  if (!selection) return;
  // The inner optional is empty when the read worked but nothing is selected.
  if (!*selection) {
    log("[kobu] transform: nothing selected");
    dispatch::status_text(app, tr("Nothing selected", "Nada seleccionado"), false);
    return;
  }
  // Checked before the voice actions are fetched, so a missing model is reported even when no
  // actions exist yet.
  if (!cleanup_model_present()) {
    dispatch::status_text(app,
                          tr("Error: cleanup model not found",
                             "Error: no se encontró el modelo de limpieza"),
                          false);
    return;
  }
  auto a = actions();
  if (!a) return;
  // Only Email drafts a reply from the selection. EmailReply and the other kinds go to
  // `transform_selection`.
  if (kind == TransformKind::Email) {
    a->draft_email_reply(app, **selection);
  } else {
    a->transform_selection(app, kind, **selection);
  }
}

// Unlike `transform`, an empty selection is not an error here: the entry or snippet is staged with
// "".
void stage_from_selection(base::EventSink& app, bool dictionary) {
  auto selection = selection_or_report(app);
  if (!selection) return;
  auto a = actions();
  if (!a) return;
  const std::string text = selection->value_or("");
  if (dictionary) {
    a->stage_dictionary_entry(app, text);
  } else {
    a->stage_snippet(app, text);
  }
}

// Tries four ways in turn. A blank instruction gets a prompt, a problem with the cloud key gets
// the failure notice, and a classified intent runs at once. Anything else opens the overlay's ask
// event, aimed at the app that was frontmost.
void cloud_instruction(base::EventSink& app, const std::string& instruction) {
  const std::string trimmed(core::text::trim(instruction));
  if (trimmed.empty()) {
    dispatch::emit_status(app, {tr("Say what to do after \"Kobu Cloud\"",
                                   "Di qué hacer después de \"Kobu nube\""),
                                false, false});
    return;
  }
  auto a = actions();
  if (!a) return;
  if (auto problem = a->cloud_key_state()) {
    a->emit_cloud_failure(app, *problem);
    return;
  }
  if (auto intent = core::cloud::intent::classify(trimmed)) {
    a->run_cloud_instruction(app, trimmed, *intent);
    return;
  }
  // Stays empty when there is no workspace service or no frontmost app; the ask target is set to
  // empty then.
  std::optional<platform::ProcessId> pid;
  if (auto workspace = controller()->services.desktop.workspace) {
    if (auto front = workspace->frontmost_app()) pid = front->pid;
  }
  dispatch::set_cloud_ask_target(pid);
  (void)app.emit(base::Window::Overlay, event::kCloudAsk, core::json::Json{{"instruction", trimmed}});
}

}  // namespace

// The two `Yield` lists must cover every kind between them, or `std::visit` does not compile. A
// kind in the `true` list has its words sent to the router instead of being pasted.
bool is_text_routed(const cmd::Command& command) {
  return std::visit(
      Overloaded{
          Yield<true, cmd::Copy, cmd::AddTask, cmd::AddReminder, cmd::BlankEmail,
                cmd::BlankEmailTo, cmd::BlankWhatsapp, cmd::BlankWhatsappTo, cmd::ShowDocument,
                cmd::FillOutTemplate, cmd::SearchDrive, cmd::SearchGoogle>{},
          Yield<false, cmd::PressEnter, cmd::Undo, cmd::Tag, cmd::Paste, cmd::PullUp,
                cmd::SetTranscription, cmd::SetCleanup, cmd::Transform, cmd::OpenApp,
                cmd::AddToDictionary, cmd::AddToSnippets, cmd::ClipTag, cmd::AddNote,
                cmd::StartRecording, cmd::CloudInstruction>{},
      },
      command);
}

// Each handler gets `input` by reference. `no_text` decides whether the kinds that can also take
// words act here or leave the work to delivery and the router.
void run_voice_command(base::EventSink& app, const VoiceCommandInput& input) {
  const bool no_text = input.no_text;
  std::visit(
      Overloaded{
          [&](const cmd::PressEnter&) {
            auto sent = press_return();
            dispatch::status_result(app, tr("Sent", "Enviado"),
                                    sent ? std::nullopt : std::optional(sent.error()));
            if (!sent) command_failed(sent.error());
          },
          [&](const cmd::Undo&) {
            // The trailing words are dropped and reported as "Cancelled"; no undo keystroke is
            // sent.
            if (input.undo_with_text) {
              dispatch::status_text(app, tr("Cancelled", "Cancelado"), true);
              return;
            }
            auto undone = paste::imp::send_undo();
            dispatch::status_result(app, tr("Undone", "Deshecho"),
                                    undone ? std::nullopt : std::optional(undone.error()));
            if (!undone) command_failed(undone.error());
          },
          [&](const cmd::Paste&) {
            // Empty until some text has been delivered, so saying "paste" first thing only reports
            // that there is nothing to paste.
            auto last = dispatch::last_output();
            if (!last) {
              log("[kobu] paste: nothing to repaste yet");
              dispatch::status_text(app, tr("Nothing to paste yet", "Nada que pegar todavía"),
                                    false);
              return;
            }
            auto pasted = paste::imp::paste_text(*last);
            dispatch::status_result(app, tr("Pasted", "Pegado"),
                                    pasted ? std::nullopt : std::optional(pasted.error()));
            if (!pasted) command_failed(pasted.error());
          },
          [&](const cmd::PullUp& c) {
            if (auto a = actions()) a->pull_up(app, c.target);
          },
          [&](const cmd::SetTranscription& c) { switch_mode(app, c.value, true); },
          [&](const cmd::SetCleanup& c) { switch_mode(app, c.value, false); },
          [&](const cmd::Transform& c) { transform(app, c.kind, no_text); },
          [&](const cmd::OpenApp& c) {
            if (auto a = actions()) {
              // The voice actions give both the status text and whether it counts as success.
              auto [text, ok] = a->open_app(c.name);
              dispatch::emit_status(app, {text, ok, false});
            }
          },
          [&](const cmd::BlankEmail&) {
            // With words, the router already handled this command during delivery, so it acts only
            // when no text was delivered.
            if (no_text) {
              if (auto a = actions()) a->stage_blank_email(app, "");
            }
          },
          [&](const cmd::BlankWhatsapp&) {
            if (no_text) {
              if (auto a = actions()) a->stage_blank_whatsapp(app, "");
            }
          },
          [&](const cmd::SearchDrive&) {
            if (no_text) {
              if (auto a = actions()) a->search_drive(app, "");
            }
          },
          [&](const cmd::AddToDictionary&) { stage_from_selection(app, true); },
          [&](const cmd::AddToSnippets&) { stage_from_selection(app, false); },
          [&](const cmd::ClipTag& c) {
            if (auto a = actions()) {
              // A failed clip is only logged here; no status is emitted in this handler.
              if (auto clipped = a->clip_selection(app, c.tag); !clipped) {
                command_failed(clipped.error());
              }
            }
          },
          [&](const cmd::AddNote&) {
            if (auto a = actions()) a->stage_note(app);
          },
          [&](const cmd::StartRecording&) {
            if (auto a = actions()) a->preview_recording(app);
          },
          [&](const cmd::CloudInstruction& c) { cloud_instruction(app, c.instruction); },
          // The tag went with the history record during delivery; the words of the others
          // went to the router of text commands.
          Ignore<cmd::Tag, cmd::Copy, cmd::AddTask, cmd::AddReminder, cmd::BlankEmailTo,
                 cmd::BlankWhatsappTo, cmd::ShowDocument, cmd::FillOutTemplate,
                 cmd::SearchGoogle>{},
      },
      input.command);
}

}  // namespace tavlo::app::hotkey::imp
