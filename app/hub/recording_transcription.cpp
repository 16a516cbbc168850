/*
 * Transcribes a recording in two stages that share one LiveJob. A periodic worker snapshots the
 * recording tail every kLivePassSecs, decodes past the confirmed point without waiting for the
 * decode lock, and hands the new confirmed position back to the tail. After the stop, a second
 * pass first waits for the worker's busy flag to clear. It then produces the final text, from the
 * tail or, when the tail overflowed, from the whole file, and stores it on the item. The job's
 * mutex guards the confirmed text, the candidates and the confirmed position.
 */
#include "app/hub/recording_transcription.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "app/engines/asr_loading.h"
#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/settings/settings_hooks.h"
#include "app/runtime/runtime.h"
#include "audio/resample.h"
#include "audio/wav_reader.h"
#include "core/incremental_dedup/incremental_dedup.h"
#include "core/text/unicode.h"

namespace tavlo::app::recordings {

namespace {

// The rate the engine decodes at after resampling; segment times, in hundredths of a second, are
// converted through it.
constexpr double k16k = 16000.0;

// Zero and negatives give 0; llround rounds halves away from zero, so 2.5 gives 3.
std::uint64_t round_half_away(double v) { return v <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(v)); }

// Saturating subtraction: a confirmed point before `base`, or less than a second in, clamps to 0
// instead of wrapping.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Sleeps `period` on the runtime's clock in short steps; false when the runtime asked its
// threads to stop meanwhile.
bool sleep_period(std::stop_token stop, std::chrono::seconds period) {
  const auto clock = runtime::current().services().clock;
  const auto sleeper = runtime::current().services().sleeper;
  const auto due = clock->now() + period;
  for (auto now = clock->now(); now < due; now = clock->now()) {
    // Steps of at most one second, so a stop request is noticed within about a second; a 20 s
    // period takes about twenty sleeps.
    sleeper->sleep_for(std::min<std::chrono::nanoseconds>(due - now, std::chrono::seconds(1)));
    if (stop.stop_requested()) return false;
  }
  return true;
}

// Clears the job's busy flag on every way out of a pass.
struct Busy {
  LiveJob& job;
  // Runs on `continue` as well, so post_stop_transcription's wait on `busy` always ends.
  ~Busy() { job.busy.store(false); }
};

}  // namespace

// Runs of whitespace collapse to one space before lowercasing, so "Hola  Mundo" and "hola mundo"
// compare equal.
std::string normalize_for_compare(std::string_view text) {
  std::string out;
  for (auto word : core::text::split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return core::text::to_lower(out);
}

DecodeContext decode_context() {
  DecodeContext ctx;
  ctx.engine = hotkey::imp::current_asr_engine();
  ctx.decode_lock = &hotkey::imp::decode_lock();
  ctx.spanish = hotkey::imp::is_spanish();
  return ctx;
}

void transcribe_increment(const DecodeContext& ctx, LiveJob& job, std::span<const float> samples,
                          std::uint32_t sample_rate, std::uint64_t base, bool blocking) {
  const std::uint64_t len = samples.size();
  // Empty audio or a missing engine or lock leaves the job's state untouched.
  if (len == 0 || !ctx.engine || !ctx.decode_lock) return;
  const std::vector<float> audio16 = audio::resample_to_16k(samples, sample_rate);
  const std::uint64_t len16 = audio16.size();
  if (len16 == 0) return;

  // Maps device-rate counts to 16 kHz counts: 480000 samples at 48 kHz resample to 160000, a ratio
  // of 1/3.
  const double ratio = static_cast<double>(len16) / static_cast<double>(len);
  std::uint64_t start16 = 0;
  std::string prompt;
  std::uint64_t c0 = 0;
  {
    std::lock_guard lock(job.mu);
    // The confirmed point is absolute, so `base` is subtracted first: base 96000 and confirmed
    // 192000 at 48 kHz give 96000 × 1/3 = 32000, then 16000 after the lead-in.
    start16 = round_half_away(static_cast<double>(minus_or_zero(job.state.confirmed, base)) * ratio);
    // One second before the confirmed point, so the decoder hears the words run in.
    start16 = minus_or_zero(start16, 16000);
    prompt = job.state.text;
    c0 = job.state.confirmed;
  }
  if (start16 >= len16) return;

  core::Result<std::optional<std::vector<asr::Segment>>> decoded{std::nullopt};
  {
    std::unique_lock lock(*ctx.decode_lock, std::defer_lock);
    if (blocking) lock.lock();
    else if (!lock.try_lock()) return;  // dictation is decoding: its turn comes first
    // The abort flag is created here and not kept, so nothing in this call can abort the decode.
    decoded = ctx.engine->transcribe_incremental_abortable(std::span<const float>(audio16).subspan(start16),
                                                           ctx.spanish, prompt,
                                                           std::make_shared<std::atomic<bool>>(false));
  }
  // An engine error or an empty result leaves the state unchanged.
  if (!decoded || !*decoded) return;

  // Segment time t is in centiseconds from the slice start: t/100 × 16000 plus start16 gives the
  // 16 kHz index, dividing by ratio returns to device rate, and `base` makes it absolute. t=150,
  // start16=0, ratio 1/3, base 96000 gives 96000 + 72000 = 168000.
  const auto position = [&](std::int64_t t) {
    return base + round_half_away((static_cast<double>(t) / 100.0 * k16k + static_cast<double>(start16)) / ratio);
  };
  std::vector<TimedSegment> kept;
  for (const auto& s : **decoded) {
    TimedSegment seg{s.text, position(s.t0), position(s.t1)};
    // Segments ending at or before the confirmed point were accepted earlier; the one-second
    // lead-in decodes them again.
    if (seg.end > c0) kept.push_back(std::move(seg));
  }
  if (kept.empty()) return;

  std::lock_guard lock(job.mu);
  auto& st = job.state;
  // The last segment is never confirmed here, so a pass with a single segment only refreshes the
  // candidates.
  if (kept.size() > 1) {
    std::uint64_t k = st.confirmed;
    const std::uint64_t pending = minus_or_zero(base + len, k);
    // One second at the device rate: 16000 / (1/3) = 48000 samples at 48 kHz.
    const std::uint64_t tolerance = round_half_away(k16k / ratio);
    // More than ten unconfirmed seconds, for example over 480000 samples at 48 kHz, confirms
    // without agreement.
    const bool forced = pending > static_cast<std::uint64_t>(sample_rate) * 10;
    std::string accepted;
    // The first segment with no previous candidate of the same normalized text starting within the
    // tolerance ends the walk, so only a leading run is confirmed.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
      const auto& seg = kept[i];
      if (!forced) {
        const std::string key = normalize_for_compare(seg.text);
        bool agreed = false;
        for (const auto& c : st.candidates) {
          const std::uint64_t distance = c.start > seg.start ? c.start - seg.start : seg.start - c.start;
          if (distance < tolerance && normalize_for_compare(c.text) == key) {
            agreed = true;
            break;
          }
        }
        if (!agreed) break;
      }
      accepted += seg.text;
      k = std::max(k, seg.end);
    }
    // Forced text had no second pass to check it, so adjacent repeated clauses are collapsed.
    if (forced && !accepted.empty()) accepted = core::incremental_dedup::dedup_adjacent_repeated_clause(accepted);
    if (!accepted.empty()) {
      st.text += accepted;
      st.confirmed = k;
    }
  }
  // The next pass compares against these: this pass's segments that end past the new confirmed
  // point.
  st.candidates.clear();
  for (auto& seg : kept)
    if (seg.end > st.confirmed) st.candidates.push_back(std::move(seg));
}

std::optional<std::string> final_transcript(const DecodeContext& ctx, LiveJob& job, const audio::TailSnapshot& snapshot) {
  std::string prompt;
  std::uint64_t confirmed = 0;
  {
    std::lock_guard lock(job.mu);
    prompt = job.state.text;
    confirmed = job.state.confirmed;
  }
  const std::uint64_t len = snapshot.samples.size();
  // With no audio left, the confirmed text alone is the transcript, and there is none when that
  // text is empty.
  if (len == 0) return prompt.empty() ? std::nullopt : std::optional<std::string>(prompt);
  if (!ctx.engine || !ctx.decode_lock) return std::nullopt;
  const std::vector<float> audio16 = audio::resample_to_16k(snapshot.samples, snapshot.sample_rate);
  const std::uint64_t len16 = audio16.size();
  const std::uint64_t start16 = round_half_away(static_cast<double>(minus_or_zero(confirmed, snapshot.start)) *
                                                static_cast<double>(len16) / static_cast<double>(len));
  // m backs off one second; cutoff is start16 − m in centiseconds. start16 40000 gives m 24000 and
  // cutoff 100; start16 8000 gives m 0 and cutoff 50.
  const std::uint64_t m = minus_or_zero(start16, 16000);
  const std::span<const float> slice =
      m < len16 ? std::span<const float>(audio16).subspan(m) : std::span<const float>();
  const auto cutoff = static_cast<std::int64_t>(static_cast<double>(start16 - m) / k16k * 100.0);
  core::Result<std::string> text = core::Err(std::string());
  {
    // The final pass waits for the lock rather than giving up like a live pass.
    std::lock_guard lock(*ctx.decode_lock);
    text = ctx.engine->transcribe_final(slice, ctx.spanish, prompt, cutoff);
  }
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::shared_ptr<LiveJob> spawn_periodic_worker(audio::RecordingTailHandle tail, std::uint32_t sample_rate) {
  auto job = std::make_shared<LiveJob>(std::move(tail), sample_rate);
  runtime::spawn([job](std::stop_token stop) {
    while (sleep_period(stop, std::chrono::seconds(kLivePassSecs))) {
      if (job->stop.load()) return;
      // A round already marked busy is skipped; otherwise `busy` stays set until `clear` is
      // destroyed.
      if (job->busy.exchange(true)) continue;
      Busy clear{*job};
      const DecodeContext ctx = decode_context();
      if (!ctx.engine || !ctx.decode_lock) continue;
      const audio::TailSnapshot snap = job->tail.snapshot();
      transcribe_increment(ctx, *job, snap.samples, job->sample_rate, snap.start, /*blocking=*/false);
      std::uint64_t confirmed = 0;
      {
        std::lock_guard lock(job->mu);
        confirmed = job->state.confirmed;
      }
      // Reads the confirmed position under the job's mutex and hands it to the tail.
      job->tail.trim_confirmed(confirmed, job->sample_rate);
    }
  });
  return job;
}

namespace {

// The live audio lost its start: transcribe the finished file again from its first sample,
// twenty seconds at a time through a buffer of eighty.
std::optional<std::string> transcribe_file(const DecodeContext& ctx, LiveJob& job, const std::string& file_name) {
  {
    std::lock_guard lock(job.mu);
    // Positions restart at the file's first sample, so the live passes' text and positions no
    // longer apply.
    job.state = LiveTranscript{};
  }
  const auto mu = file_lock(payload_label(file_name));
  core::Result<audio::WavChunkReader> opened = core::Err(std::string());
  {
    std::lock_guard lock(*mu);
    opened = audio::WavChunkReader::open(recordings_folder() / file_name);
  }
  if (!opened) return std::nullopt;
  audio::WavChunkReader& file = *opened;
  const std::uint32_t rate = file.format().sample_rate;
  // Twenty seconds of samples, 960000 at 48 kHz; at least 1, so every read asks for something.
  const std::size_t chunk = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<float>(rate) * 20.0f));
  // Room for four chunks, the eighty seconds.
  auto buffer = audio::RecordingTailHandle::new_standalone(rate, chunk * 4);
  for (;;) {
    std::vector<float> samples;
    {
      // Held only while reading: an export or removal of the file can go between chunks.
      std::lock_guard lock(*mu);
      samples = file.read(chunk);
    }
    if (!samples.empty()) {
      buffer.push(samples);
      const auto snap = buffer.snapshot();
      // Blocking, so no chunk is skipped while dictation holds the lock.
      transcribe_increment(ctx, job, snap.samples, rate, snap.start, /*blocking=*/true);
      std::uint64_t confirmed = 0;
      {
        std::lock_guard lock(job.mu);
        confirmed = job.state.confirmed;
      }
      buffer.trim_confirmed(confirmed, rate);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let dictation have the engine
    }
    // A short read marks the end of the file and leads to the final pass over what is buffered.
    if (samples.size() < chunk) break;
  }
  return final_transcript(ctx, job, buffer.snapshot());
}

}  // namespace

void post_stop_transcription(PostStopJob p) {
  // The live worker finishes its pass first; it is the only other writer of the job.
  while (p.job->busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const DecodeContext ctx = decode_context();
  std::optional<std::string> transcript;
  if (ctx.engine && ctx.decode_lock) {
    // An overflowed tail lacks the start, so the file is read again; otherwise the tail still
    // holds everything unconfirmed.
    transcript = p.overflowed ? transcribe_file(ctx, *p.job, p.file_name)
                              : final_transcript(ctx, *p.job, p.tail.snapshot());
  }

  if (transcript) {
    // False too when the slot cannot be read, and then no event fires.
    const bool stored = hub::recordings_slot()
                            .with([&](core::recordings::RecordingStore& s) {
                              for (auto& item : s.items)
                                if (item.id == p.id) {
                                  item.transcript = *transcript;
                                  (void)save_store(s);  // a failure is the writer's issue
                                  return true;
                                }
                              return false;  // removed meanwhile: the text goes with it
                            })
                            .value_or(false);
    if (stored) {
      const auto h = hooks();
      if (h.transcript_ready) h.transcript_ready(p.id);
    }
  }

  // Only an overflowed job had its encryption deferred to this pass; an unsaved id leaves the
  // deferred set and its file stays plain.
  if (p.overflowed) {
    if (is_unsaved_id(p.id)) clear_deferred_encryption(p.id);
    else (void)encrypt_recording_file(p.id, p.file_name, /*clear_deferred=*/true);
  }
}

void spawn_post_stop_transcription(PostStopJob job) {
  runtime::spawn([job = std::move(job)]() mutable { post_stop_transcription(std::move(job)); });
}

}  // namespace tavlo::app::recordings
