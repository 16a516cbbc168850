/*
 * Runs one incremental transcription pass over a session's capture and folds the result into the
 * controller's incremental state. The thread body snapshots the capture and resamples it to 16
 * kHz. It decodes from kWindowMargin before the confirmed boundary, with the confirmed text as
 * prompt, and turns the segments into capture-absolute sample spans. It drops the spans that end
 * at or before the boundary, then calls merge_pass under incremental_mu to confirm agreed text and
 * move the boundary. A process-wide flag lets one pass run at a time, and the session is checked
 * again after the decode, which runs without incremental_mu.
 */
#include "app/hotkey/passes/incremental.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

#include "app/engines/asr_loading.h"
#include "app/hotkey/session/controller.h"
#include "app/settings/settings_hooks.h"
#include "app/hub/recordings.h"
#include "app/runtime/runtime.h"
#include "audio/resample.h"
#include "core/incremental_dedup/incremental_dedup.h"

namespace tavlo::app::hotkey::imp {
namespace {

// Centiseconds become seconds and then samples, truncated, plus the window start: t=150 at window
// 32000 gives 1.5 s, 24000, 56000. A zero or negative time clamps to the window start.
std::uint64_t to_samples(std::int64_t centis, std::uint64_t window_start) {
  const double v = static_cast<double>(centis) / 100.0 * 16000.0;
  const std::uint64_t offset = v > 0 ? static_cast<std::uint64_t>(v) : 0;
  return offset + window_start;
}

// Saturating difference: 0 whenever `then` is not behind `now`.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Clears the pass-running flag on every way out of a pass that set it.
struct PassFlag {
  ~PassFlag() { pass_running().store(false); }
};

}  // namespace

namespace {
// Looked up through runtime::part, in the same way as the Controller.
struct PassRunning {
  std::atomic<bool> running{false};
};
}  // namespace

std::atomic<bool>& pass_running() { return runtime::part<PassRunning>()->running; }

std::vector<SampleSpan> segments_to_sample_spans(const std::vector<asr::Segment>& segments,
                                                 std::uint64_t window_start) {
  // One span per segment, in the segments' order.
  std::vector<SampleSpan> spans;
  spans.reserve(segments.size());
  for (const auto& s : segments) {
    spans.push_back({s.text, to_samples(s.t0, window_start), to_samples(s.t1, window_start)});
  }
  return spans;
}

std::vector<SampleSpan> keep_segments_after(const std::vector<SampleSpan>& spans,
                                            std::uint64_t boundary) {
  std::vector<SampleSpan> kept;
  for (const auto& s : spans) {
    // Strictly after: with boundary 32000, a span ending at 32000 is dropped and one ending at
    // 32001 is kept.
    if (s.end > boundary) kept.push_back(s);
  }
  return kept;
}

bool phrase_seen_before(const std::vector<SampleSpan>& previous, const SampleSpan& candidate) {
  // The candidate is normalised once; each previous text is normalised as it is compared.
  const std::string key = recordings::normalize_for_compare(candidate.text);
  for (const auto& p : previous) {
    // Absolute start distance, computed without unsigned wrap-around.
    const std::uint64_t distance =
        p.start > candidate.start ? p.start - candidate.start : candidate.start - p.start;
    // Strictly less: starts exactly 16000 samples apart do not agree.
    if (distance < kAgreementDistance && recordings::normalize_for_compare(p.text) == key) return true;
  }
  return false;
}

void merge_pass(IncrementalState& state, const std::vector<SampleSpan>& candidates,
                std::uint64_t captured, const std::function<void(const std::string&)>& log) {
  // Unconfirmed audio past the boundary. With 200000 captured and boundary 32000, the tail is
  // 168000 > 160000, so this is a long tail (logged as 10.5 s).
  const std::uint64_t tail = since(captured, state.boundary);
  const bool long_tail = tail > kLongTail;
  if (long_tail) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(tail) / 16000.0);
    log(std::string("[kobu] incremental: ") + secs + "s unconfirmed — confirming without agreement");
  }
  std::string new_text;
  std::uint64_t new_boundary = state.boundary;
  // The last candidate is never confirmed (i + 1 < size), so a single candidate confirms nothing.
  if (candidates.size() >= 2) {
    for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
      const auto& c = candidates[i];
      // Stops at the first candidate the previous pass did not also produce, so confirmed text is
      // always a run of leading candidates. On a long tail, every candidate but the last is taken.
      if (!long_tail && !phrase_seen_before(state.candidates, c)) break;
      new_text += c.text;
      // The boundary moves to the largest end among the confirmed candidates.
      if (c.end > new_boundary) new_boundary = c.end;
    }
  }
  if (!new_text.empty()) {
    // Deduplication applies only to text confirmed without agreement.
    if (long_tail) new_text = core::incremental_dedup::dedup_adjacent_repeated_clause(new_text);
    log("[kobu] incremental CONFIRMED: \"" + new_text + "\"");
    state.confirmed += new_text;
    state.boundary = new_boundary;
  }
  // These become the previous candidates for the next pass's agreement check. When nothing was
  // confirmed, the boundary is unchanged and every candidate is kept, since the caller already
  // dropped those ending at or before it.
  state.candidates = keep_segments_after(candidates, state.boundary);
}

void incremental_pass_thread(core::state::machine::SessionId session) {
  auto c = controller();
  auto log = [&c](const std::string& line) { log_line(*c, line); };
  // exchange returns the old value. A pass that finds it already set returns before PassFlag
  // exists, so it never clears the flag of the pass that is running.
  if (pass_running().exchange(true)) {
    log("[kobu] incremental pass skipped — previous still decoding");
    return;
  }
  PassFlag clear_on_exit;

  std::optional<audio::CaptureResult> snapshot;
  {
    std::lock_guard lock(c->capture_mu);
    auto it = c->captures.find(session);
    // The snapshot is taken under capture_mu; resampling and decoding work from it without the
    // lock.
    if (it != c->captures.end()) snapshot = it->second.snapshot();
  }
  // No capture is filed for the session (not yet opened, or already taken), so there is nothing to
  // decode.
  if (!snapshot) return;
  const std::vector<float> audio = audio::resample_to_16k(snapshot->samples, snapshot->sample_rate);
  const std::uint64_t n = audio.size();

  std::uint64_t boundary = 0;
  std::string prompt;
  {
    std::lock_guard lock(c->incremental_mu);
    // The state was taken or belongs to a newer session: this pass is stale.
    if (!c->incremental || c->incremental->session != session) return;
    boundary = c->incremental->boundary;
    prompt = c->incremental->confirmed;
  }
  // Window start is the boundary minus 16000, clamped at 0: boundary 48000 gives 32000, boundary
  // 10000 gives 0.
  const std::uint64_t window = boundary >= kWindowMargin ? boundary - kWindowMargin : 0;
  // Also guarantees the subspan below starts inside the audio.
  if (n <= window) return;
  auto engine = current_asr_engine();
  if (!engine) return;

  const std::uint64_t started = now_ms(*c);
  core::Result<std::optional<std::vector<asr::Segment>>> decoded{std::nullopt};
  {
    // decode_lock is held only around the engine call.
    std::lock_guard lock(decode_lock());
    decoded = engine->transcribe_incremental_abortable(
        std::span<const float>(audio).subspan(window), is_spanish(), prompt, c->incremental_abort);
  }
  if (!decoded) {
    log("[kobu] incremental transcribe error: " + decoded.error());
    return;
  }
  // An empty result ends the pass. It is logged only when the abort flag, which the finaliser
  // raises at key release, is set.
  if (!*decoded) {
    if (c->incremental_abort->load()) {
      log("[kobu] incremental pass aborted at key release after " +
          std::to_string(since(now_ms(*c), started)) + "ms");
    }
    return;
  }
  // Passing the window start makes the times capture-absolute. The boundary filter then removes
  // what the 1 s margin decoded again.
  const auto candidates =
      keep_segments_after(segments_to_sample_spans(**decoded, window), boundary);
  if (candidates.empty()) return;
  log("[kobu] incremental pass: " + std::to_string(candidates.size()) + " candidate segment(s) in " +
      std::to_string(since(now_ms(*c), started)) + "ms (tail " + std::to_string(n - window) +
      " samples)");

  // Held through the merge. The state may have been taken or replaced during the unlocked decode,
  // so the session is checked again.
  std::lock_guard lock(c->incremental_mu);
  if (!c->incremental || c->incremental->session != session) return;
  merge_pass(*c->incremental, candidates, n, log);
}

}  // namespace tavlo::app::hotkey::imp
