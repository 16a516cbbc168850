#include "app/hotkey/finalisation/finalize.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/dispatch/voice_actions.h"
#include "app/engines/asr_loading.h"
#include "app/hotkey/passes/cleanup_pass.h"
#include "app/hotkey/session/controller.h"
#include "app/hotkey/finalisation/dictation_stores.h"
#include "app/hotkey/session/events.h"
#include "app/hotkey/session/executor.h"
#include "app/hotkey/passes/incremental.h"
#include "app/hotkey/finalisation/session_record.h"
#include "app/engines/worker_transforms.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/tz_offset.h"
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

namespace {

using Log = std::function<void(const std::string&)>;

// The session's audio, once its microphone opener is done; none (and the reason logged) when
// the capture never started or its thread ended without handing the audio over.
std::optional<audio::CaptureResult> collect_audio(Controller& c, SessionId session,
                                                  std::uint64_t release_ms, const Log& log) {
  join_opener(c, session);
  auto handle = take_capture(c, session);
  log("[kobu] StopCaptureAndFinalize at " + std::to_string(release_ms) +
      "ms (joined starter), CAPTURE slot " +
      (handle ? "populated" : "empty — real device error, see StartCapture log above"));
  if (!handle) {
    log("[kobu] no audio captured — CAPTURE was empty (see StartCapture/StopCaptureAndFinalize "
        "timestamps above)");
    return std::nullopt;
  }
  auto captured = std::move(*handle).stop();
  if (!captured) {
    log("[kobu] no audio captured — handle was present but stop() returned None (capture thread "
        "panicked?)");
  }
  return captured;
}

// Logs how much was captured and how loud, with a hint when the microphone delivered silence;
// the length in seconds.
float report_level(const audio::CaptureResult& captured, const Log& log) {
  const float duration =
      captured.sample_rate == 0
          ? 0.0f
          : static_cast<float>(captured.samples.size()) / static_cast<float>(captured.sample_rate);
  const float peak = peak_level(captured.samples);
  char line[160];
  std::snprintf(line, sizeof line, "[kobu] captured %zu samples @ %u Hz (~%.2fs), peak %.4f",
                captured.samples.size(), captured.sample_rate, static_cast<double>(duration),
                static_cast<double>(peak));
  log(line);
  if (peak < 0.005f) {
    log("[kobu] ⚠ audio is silent — the mic isn't being captured. Check that the PulseAudio "
        "default input is your microphone and is not muted (the Input Devices tab of pavucontrol, "
        "or the desktop's sound settings).");
  }
  return duration;
}

// Decodes what the incremental passes have not confirmed yet (the tail after their boundary,
// with their confirmed text as the prompt) and joins it to the confirmed text.
core::Result<std::string> decode_remainder(Controller& c, SessionId session, asr::AsrEngine& engine,
                                           const audio::CaptureResult& captured, bool spanish,
                                           std::uint64_t release_ms, const Log& log) {
  const std::vector<float> audio = audio::resample_to_16k(captured.samples, captured.sample_rate);
  std::string prompt;
  std::uint64_t boundary = 0;
  if (auto state = take_incremental_state(c); state && state->session == session) {
    prompt = std::move(state->confirmed);
    boundary = state->boundary;
  }
  const TailWindow window = tail_window(boundary);
  std::span<const float> tail;
  if (window.start < audio.size()) tail = std::span<const float>(audio).subspan(window.start);
  core::Result<std::string> decoded{std::string()};
  {
    std::lock_guard lock(decode_lock());
    decoded = engine.transcribe_final(tail, spanish, prompt, window.cutoff);
  }
  if (!decoded) {
    log("[kobu] ASR error: " + decoded.error());
    return decoded;
  }
  const std::uint64_t now = now_ms(c);
  log("[kobu] ASR done " + std::to_string(now > release_ms ? now - release_ms : 0) +
      "ms after key release");
  log("[kobu] TRANSCRIPT: " + in_quotes(*decoded));
  return decoded;
}

// What the transcript asks for: the voice command it carries, if any, and the words to deliver.
struct Spoken {
  std::optional<cmd::CommandMatch> match;
  std::string words;
  std::optional<std::string> tag;
  std::optional<TransformKind> transform_kind;
  // "undo" followed by words: the words are not delivered.
  bool undo_with_text = false;
};

Spoken interpret(const std::string& transcript, bool spanish) {
  Spoken spoken;
  spoken.match = cmd::match_command(transcript, spanish);
  const auto& match = spoken.match;
  spoken.words = match ? match->text : transcript;
  if (match) {
    if (const auto* t = std::get_if<cmd::Tag>(&match->command)) spoken.tag = t->word;
    else spoken.tag = match->tag;
    spoken.transform_kind = transform_kind_of(match->command);
    spoken.undo_with_text =
        std::holds_alternative<cmd::Undo>(match->command) && !core::text::trim(match->text).empty();
  }
  return spoken;
}

// The words after the user's dictionary and snippets; an expansion is counted in the statistics
// whatever happens to the text afterwards.
struct UserWords {
  std::string text;
  bool expanded = false;
};

UserWords apply_user_words(const DictationStores& stores, const std::string& words, const Log& log) {
  std::string corrected = words;
  if (stores.apply_dictionary) {
    if (auto applied = stores.apply_dictionary(words)) corrected = std::move(*applied);
  }
  if (corrected != words) log("[kobu] DICTIONARY: " + in_quotes(corrected));

  UserWords out{corrected, false};
  if (stores.expand_snippets) {
    if (auto result = stores.expand_snippets(corrected)) {
      out.text = std::move(result->text);
      out.expanded = result->matched;
    }
  }
  if (out.expanded) {
    log("[kobu] SNIPPETS:   " + in_quotes(out.text));
    if (stores.update_stats) {
      const std::uint64_t now = runtime::unix_now();
      (void)stores.update_stats([now](core::stats::StatsStore& stats) { stats.record_snippet_expanded(now); });
    }
  }
  return out;
}

// An expanded snippet and a blank e-mail's address are the user's own words and only get the
// layout rules; everything else goes through the cleanup pass.
std::string clean_for_delivery(const Spoken& spoken, const UserWords& words, const Log& log) {
  const auto& match = spoken.match;
  const bool blank_email = match && (std::holds_alternative<cmd::BlankEmail>(match->command) ||
                                     std::holds_alternative<cmd::BlankEmailTo>(match->command));
  std::string cleaned = words.expanded || blank_email
                            ? core::cleanup::post_process(core::cleanup::pre_normalize_layout(words.text))
                            : cleanup_text(words.text);
  if (cleaned != words.text) log("[kobu] CLEANED:   " + in_quotes(cleaned));
  return cleaned;
}

// Hands the cleaned text to its command, transforms it, or pastes it, then records the session;
// the text the overlay shows as the transcript.
std::string deliver(base::EventSink& app, const Spoken& spoken, const std::string& cleaned, bool spanish,
                    float duration, const Log& log) {
  std::string output = cleaned;
  const auto& match = spoken.match;
  const auto kind = spoken.transform_kind;
  TransformRecord record{kind, std::nullopt};
  const bool translating_transform = kind && (*kind == TransformKind::Email || *kind == TransformKind::TranslateEs ||
                                              *kind == TransformKind::TranslateEn);
  auto actions = dispatch::voice_actions();
  if (match && is_text_routed(match->command)) {
    if (actions) {
      actions->run_text_command(app, match->command, cleaned, runtime::unix_now(), tz_offset_minutes());
    } else {
      log("[kobu] voice actions are not available yet");
    }
  } else if (translating_transform) {
    std::optional<std::pair<std::string, TransformKind>> transformed;
    if (actions) transformed = actions->transform_text(app, *kind, cleaned);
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
  record_session(cleaned, spoken.tag, record, duration);
  if (spoken.tag) status_result(app, tr("Tagged", "Etiquetado"), std::nullopt);
  return output;
}

}  // namespace

void finalize_dictation(base::EventSink& app, SessionId session, std::uint64_t release_ms) {
  auto c = controller();
  ClosingEvent closing(c, session);
  const Log log = [&c](const std::string& line) { log_line(*c, line); };

  const auto captured = collect_audio(*c, session, release_ms, log);
  if (!captured) return;
  const float duration = report_level(*captured, log);

  auto engine = current_asr_engine();
  if (!engine) {
    log("[kobu] ASR not ready (model still loading, missing, or corrupted)");
    if (session == c->current_session.load()) {
      (void)emit_status(app, tr("No transcription model", "Sin modelo de transcripción"), false);
    }
    closing.send(true);
    return;
  }
  const bool spanish = is_spanish();
  const auto transcript = decode_remainder(*c, session, *engine, *captured, spanish, release_ms, log);
  if (!transcript) return;

  const Spoken spoken = interpret(*transcript, spanish);
  const UserWords words = apply_user_words(dictation_stores(), spoken.words, log);
  const bool no_text = words.text.empty() || spoken.undo_with_text;
  std::string output;
  if (!no_text) {
    const std::string cleaned = clean_for_delivery(spoken, words, log);
    output = cleaned;
    if (!cleaned.empty()) output = deliver(app, spoken, cleaned, spanish, duration, log);
    // The command's own effect follows its words after a short pause.
    if (spoken.match) c->services.sleeper->sleep_for(std::chrono::milliseconds(100));
  }

  if (spoken.match) {
    log("[kobu] voice command: " + cmd::describe(spoken.match->command));
    run_voice_command(app, {spoken.match->command, spoken.transform_kind, spoken.undo_with_text, no_text});
  }
  (void)app.emit(base::Window::Overlay, event::kTranscript, core::json::Json{{"text", output}});
  closing.send(false);
}

}  // namespace imp
}  // namespace tavlo::app::hotkey
