#include "app/hotkey/finalisation/finalize.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/dispatch/voice_actions.h"
#include "app/hotkey/engines/asr_loading.h"
#include "app/hotkey/passes/cleanup_pass.h"
#include "app/hotkey/session/controller.h"
#include "app/hotkey/finalisation/dictation_stores.h"
#include "app/hotkey/session/events.h"
#include "app/hotkey/session/executor.h"
#include "app/hotkey/passes/incremental.h"
#include "app/hotkey/finalisation/session_record.h"
#include "app/hotkey/settings/settings_hooks.h"
#include "app/hotkey/settings/tz_offset.h"
#include "app/hotkey/finalisation/voice_commands.h"
#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "audio/resample.h"
#include "core/cleanup/layout.h"
#include "core/command/grammar.h"
#include "core/text/unicode.h"

namespace tavlo::app::hotkey {

void DictationFinalizer::finalize_dictation(base::EventSink& app, SessionId session,
                                            std::uint64_t release_ms) {
  imp::finalize_dictation(app, session, release_ms);
}

void DictationFinalizer::incremental_pass(SessionId session) {
  imp::incremental_pass_thread(session);
}

namespace imp {
namespace {

namespace cmd = core::command;
namespace sm = core::state::machine;
using core::cleanup::TransformKind;

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// Sends the session's closing event exactly once: explicitly at the end of a road, or, should
// a road be left any other way (an exception included), when the run unwinds. Declared first
// in the run so that every lock of the run has been released by then.
class ClosingEvent {
 public:
  ClosingEvent(std::shared_ptr<Controller> c, SessionId session)
      : c_(std::move(c)), session_(session) {}
  ClosingEvent(const ClosingEvent&) = delete;
  ClosingEvent& operator=(const ClosingEvent&) = delete;
  ~ClosingEvent() { send(false); }

  void send(bool idle_directly) {
    if (sent_) return;
    sent_ = true;
    handle_key_event(c_, sm::SessionFinished{idle_directly ? 1u : 0u, session_});
  }

 private:
  std::shared_ptr<Controller> c_;
  SessionId session_;
  bool sent_ = false;
};

std::optional<TransformKind> transform_kind_of(const cmd::Command& command) {
  if (const auto* t = std::get_if<cmd::Transform>(&command)) return t->kind;
  return std::nullopt;
}

}  // namespace

TailWindow tail_window(std::uint64_t boundary) {
  const std::uint64_t start = boundary >= kWindowMargin ? boundary - kWindowMargin : 0;
  return {start, static_cast<std::int64_t>((boundary - start) / 160)};
}

float peak_level(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float s : samples) {
    if (!std::isnan(s) && std::fabs(s) > peak) peak = std::fabs(s);
  }
  return peak;
}

void finalize_dictation(base::EventSink& app, SessionId session, std::uint64_t release_ms) {
  auto c = controller();
  ClosingEvent closing(c, session);
  auto log = [&c](const std::string& line) { log_line(*c, line); };

  // 1-4: the opener, the capture, its audio.
  join_opener(*c, session);
  auto handle = take_capture(*c, session);
  log("[kobu] StopCaptureAndFinalize at " + std::to_string(release_ms) +
      "ms (joined starter), CAPTURE slot " +
      (handle ? "populated" : "empty — real device error, see StartCapture log above"));
  if (!handle) {
    log("[kobu] no audio captured — CAPTURE was empty (see StartCapture/StopCaptureAndFinalize "
        "timestamps above)");
    return;
  }
  auto captured = std::move(*handle).stop();
  if (!captured) {
    log("[kobu] no audio captured — handle was present but stop() returned None (capture thread "
        "panicked?)");
    return;
  }

  // 5: how much and how loud.
  const float duration =
      captured->sample_rate == 0
          ? 0.0f
          : static_cast<float>(captured->samples.size()) / static_cast<float>(captured->sample_rate);
  const float peak = peak_level(captured->samples);
  {
    char line[160];
    std::snprintf(line, sizeof line, "[kobu] captured %zu samples @ %u Hz (~%.2fs), peak %.4f",
                  captured->samples.size(), captured->sample_rate, static_cast<double>(duration),
                  static_cast<double>(peak));
    log(line);
  }
  if (peak < 0.005f) {
    log("[kobu] ⚠ audio is silent — the mic isn't being captured. Grant Microphone access to your "
        "terminal (System Settings → Privacy & Security → Microphone), then fully quit + reopen "
        "it and rerun.");
  }

  // 6: the engine.
  auto engine = current_asr_engine();
  if (!engine) {
    log("[kobu] ASR not ready (model still loading, missing, or corrupted)");
    if (session == c->current_session.load()) {
      (void)emit_status(app, tr("No transcription model", "Sin modelo de transcripción"), false);
    }
    closing.send(true);
    return;
  }

  // 7-9: decode what the incremental passes left.
  const std::vector<float> audio =
      audio::resample_to_16k(captured->samples, captured->sample_rate);
  std::string prompt;
  std::uint64_t boundary = 0;
  if (auto state = take_incremental_state(*c); state && state->session == session) {
    prompt = std::move(state->confirmed);
    boundary = state->boundary;
  }
  const TailWindow window = tail_window(boundary);
  std::span<const float> tail;
  if (window.start < audio.size()) tail = std::span<const float>(audio).subspan(window.start);
  const bool spanish = is_spanish();
  core::Result<std::string> decoded{std::string()};
  {
    std::lock_guard lock(decode_lock());
    decoded = engine->transcribe_final(tail, spanish, prompt, window.cutoff);
  }
  if (!decoded) {
    log("[kobu] ASR error: " + decoded.error());
    return;
  }
  const std::string transcript = std::move(*decoded);
  {
    const std::uint64_t now = now_ms(*c);
    log("[kobu] ASR done " + std::to_string(now > release_ms ? now - release_ms : 0) +
        "ms after key release");
  }
  log("[kobu] TRANSCRIPT: " + in_quotes(transcript));

  // 11: a voice command?
  const auto match = cmd::match_command(transcript, spanish);
  std::string working = match ? match->text : transcript;
  std::optional<std::string> tag;
  if (match) {
    if (const auto* t = std::get_if<cmd::Tag>(&match->command)) {
      tag = t->word;
    } else {
      tag = match->tag;
    }
  }
  const std::optional<TransformKind> transform_kind =
      match ? transform_kind_of(match->command) : std::nullopt;
  const bool undo_with_text = match && std::holds_alternative<cmd::Undo>(match->command) &&
                              !core::text::trim(match->text).empty();

  // 12: the dictionary.
  const auto stores = dictation_stores();
  std::string corrected = working;
  if (stores.apply_dictionary) {
    if (auto applied = stores.apply_dictionary(working)) corrected = std::move(*applied);
  }
  if (corrected != working) log("[kobu] DICTIONARY: " + in_quotes(corrected));

  // 13: the snippets; an expansion counts whatever follows.
  std::string snippet_text = corrected;
  bool expanded = false;
  if (stores.expand_snippets) {
    if (auto result = stores.expand_snippets(corrected)) {
      snippet_text = std::move(result->text);
      expanded = result->matched;
    }
  }
  if (expanded) {
    log("[kobu] SNIPPETS:   " + in_quotes(snippet_text));
    if (stores.update_stats) {
      const std::uint64_t now = runtime::unix_now();
      (void)stores.update_stats(
          [now](core::stats::StatsStore& stats) { stats.record_snippet_expanded(now); });
    }
  }

  std::string output;
  bool no_text = false;
  bool delivered_road = true;
  // 14: nothing to deliver.
  if (snippet_text.empty() || undo_with_text) {
    delivered_road = false;
    no_text = true;
  }

  if (delivered_road) {
    // 15: clean.
    const bool blank_email = match && (std::holds_alternative<cmd::BlankEmail>(match->command) ||
                                       std::holds_alternative<cmd::BlankEmailTo>(match->command));
    std::string cleaned;
    if (expanded || blank_email) {
      cleaned = core::cleanup::post_process(core::cleanup::pre_normalize_layout(snippet_text));
    } else {
      cleaned = cleanup_text(snippet_text);
    }
    if (cleaned != snippet_text) log("[kobu] CLEANED:   " + in_quotes(cleaned));
    output = cleaned;

    // 16-17: deliver.
    if (!cleaned.empty()) {
      TransformRecord record{transform_kind, std::nullopt};
      const bool translating_transform =
          transform_kind && (*transform_kind == TransformKind::Email ||
                             *transform_kind == TransformKind::TranslateEs ||
                             *transform_kind == TransformKind::TranslateEn);
      auto actions = dispatch::voice_actions();
      if (match && is_text_routed(match->command)) {
        if (actions) {
          actions->run_text_command(app, match->command, cleaned, runtime::unix_now(),
                                    tz_offset_minutes());
        } else {
          log("[kobu] voice actions are not available yet");
        }
      } else if (translating_transform) {
        std::optional<std::pair<std::string, TransformKind>> transformed;
        if (actions) transformed = actions->transform_text(app, *transform_kind, cleaned);
        if (transformed) {
          auto pasted = paste::imp::paste_text(transformed->first);
          if (pasted) {
            if (transformed->second == TransformKind::Email) actions->record_email_drafted();
            output = transformed->first;
            record = {transformed->second, transformed->first};
            status_result(app, transform_label(transformed->second, spanish), std::nullopt);
          } else {
            status_result(app, "", pasted.error());
            log("[kobu] paste failed: " + pasted.error());
            record = {transformed->second, std::nullopt};
          }
        }
      } else {
        auto pasted = paste::imp::paste_text(cleaned);
        if (!pasted) log("[kobu] paste failed: " + pasted.error());
      }
      dispatch::remember_last_output(output);
      record_session(cleaned, tag, record, duration);
      if (tag) status_result(app, tr("Tagged", "Etiquetado"), std::nullopt);
    }
    // 18: the command follows its words after a short pause.
    if (match) c->services.sleeper->sleep_for(std::chrono::milliseconds(100));
  }

  // 19-20: the command.
  if (match) {
    log("[kobu] voice command: " + cmd::describe(match->command));
    run_voice_command(app, {match->command, transform_kind, undo_with_text, no_text});
  }

  // 21-22: the transcript, then the end of the session.
  (void)app.emit(base::Window::Overlay, event::kTranscript, core::json::Json{{"text", output}});
  closing.send(false);
}

}  // namespace imp
}  // namespace tavlo::app::hotkey
