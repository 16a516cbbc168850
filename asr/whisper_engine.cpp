#include "asr/whisper_engine.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

#include "asr/engine_log.h"
#include "asr/model_file.h"
#include "core/speech/hallucination_filter.h"
#include "core/usable_cpus.h"
#include "core/text/unicode.h"
#include "whisper.h"

namespace tavlo::asr {
namespace {

constexpr size_t kMinIncrementalSamples = 8000;  // half a second at 16 kHz
// The engine mirrors samples 1 to 200 to pad the start of the audio, whatever its length, so
// it reads this many; given none at all it reads a spectrogram length it never set. It gives
// no text for less than 100 ms anyway, so a shorter buffer (an empty dictation tail, a
// recording stopped just after a live pass) is skipped, not decoded.
constexpr size_t kMinEngineSamples = 201;
constexpr double kSampleRate = 16000.0;

#ifdef TAVLO_TEST_HOOKS
std::function<void()>& abort_poll_observer() {
  static std::function<void()> observer;
  return observer;
}
#endif

// Polled by the engine during a decode; true cancels it.
bool poll_abort_flag(void* user_data) {
  const bool set = static_cast<const std::atomic<bool>*>(user_data)->load(std::memory_order_relaxed);
#ifdef TAVLO_TEST_HOOKS
  if (abort_poll_observer()) abort_poll_observer()();
#endif
  return set;
}

int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

struct StateDeleter {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

#ifdef TAVLO_TEST_HOOKS
void test_hooks::set_abort_poll_observer(std::function<void()> observer) {
  abort_poll_observer() = std::move(observer);
}
#endif

core::Result<std::shared_ptr<WhisperEngine>> WhisperEngine::load(
    const std::filesystem::path& path) {
  if (!core::text::is_valid_utf8(path.native())) return core::Err("model path is not valid UTF-8");
  install_engine_log();
  if (core::Status ok = check_model_file(path); !ok) {
    return core::Err("failed to load whisper model: " + ok.error());
  }

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;  // takes the first GPU device when the build has one, else the CPU
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;

  EngineErrorCapture errors;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  if (!ctx) {
    return core::Err("failed to load whisper model: " + errors.text("the model was refused"));
  }
  return std::make_shared<WhisperEngine>(std::shared_ptr<whisper_context>(ctx, whisper_free));
}

core::Result<std::vector<Segment>> WhisperEngine::transcribe_segments(
    std::span<const float> samples, const TranscribeParams& options) const {
  using Clock = std::chrono::steady_clock;
  if (samples.size() > size_t(INT_MAX)) return core::Err("whisper full: too many samples");
  if (samples.size() < kMinEngineSamples) return std::vector<Segment>{};

  // The state holds the model context, so the model outlives every state made from it.
  std::shared_ptr<whisper_context> ctx = ctx_;
  EngineErrorCapture errors;

  const auto t_state = Clock::now();
  std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(ctx.get()));
  if (!state) {
    return core::Err("whisper create_state: " + errors.text("could not create a decoding state"));
  }
  const int64_t create_state_ms = whole_ms(Clock::now() - t_state);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  // The library's default thread count counts the machine's processors; a process held to
  // fewer (an affinity mask, a container) gets no more threads than it may run at once, and
  // while other programs keep the processors busy, fewer still.
  params.n_threads = static_cast<int>(core::threads_for_now(
      static_cast<unsigned>(std::max(1, std::min(params.n_threads, static_cast<int>(core::usable_cpus()))))));
  params.greedy.best_of = 1;
  params.language = options.spanish ? "es" : "en";
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  if (options.abort) {
    params.abort_callback = poll_abort_flag;
    params.abort_callback_user_data = options.abort.get();
  }
  const std::string prompt_text(options.prompt);  // the engine wants it terminated
  if (!prompt_text.empty()) params.initial_prompt = prompt_text.c_str();

  const auto t_full = Clock::now();
  const int rc = whisper_full_with_state(ctx.get(), state.get(), params, samples.data(),
                                         static_cast<int>(samples.size()));
  if (rc != 0) {
    return core::Err("whisper full: " +
                     errors.text("the decode failed with code " + std::to_string(rc)));
  }
  const int64_t whisper_full_ms = whole_ms(Clock::now() - t_full);

  const double audio_secs = double(samples.size()) / kSampleRate;
  const double rtf = audio_secs > 0 ? (double(whisper_full_ms) / 1000.0) / audio_secs : 0.0;
  std::fprintf(stderr,
               "[asr-timing] create_state_ms=%lld whisper_full_ms=%lld total_ms=%lld "
               "audio_secs=%.2f rtf=%.2f threads=%s\n",
               static_cast<long long>(create_state_ms), static_cast<long long>(whisper_full_ms),
               static_cast<long long>(create_state_ms + whisper_full_ms), audio_secs, rtf,
               options.mode == DecodeMode::Foreground ? "Foreground" : "Background");

  std::vector<Segment> segments;
  const int n = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
    if (!text || !core::text::is_valid_utf8(text)) continue;
    segments.push_back({text, whisper_full_get_segment_t0_from_state(state.get(), i),
                        whisper_full_get_segment_t1_from_state(state.get(), i)});
  }
  return segments;
}

std::string text_after_cutoff(const std::vector<Segment>& segments, int64_t cutoff) {
  std::string text;
  for (const Segment& s : segments) {
    if (s.t1 > cutoff) text += s.text;
  }
  return text;
}

core::Result<std::string> WhisperEngine::transcribe_final(std::span<const float> samples,
                                                          bool spanish, const std::string& prompt,
                                                          int64_t cutoff) {
  TranscribeParams params;
  params.spanish = spanish;
  params.prompt = prompt;
  auto segments = transcribe_segments(samples, params);
  if (!segments) return core::Err(segments.error());
  return core::speech::filter_hallucinations(prompt + text_after_cutoff(*segments, cutoff));
}

core::Result<std::optional<std::vector<Segment>>> WhisperEngine::transcribe_incremental_abortable(
    std::span<const float> samples, bool spanish, const std::string& prompt,
    const AbortFlag& abort) {
  using Out = std::optional<std::vector<Segment>>;
  if (samples.size() < kMinIncrementalSamples) return Out{};
  TranscribeParams params;
  params.spanish = spanish;
  params.prompt = prompt;
  params.mode = DecodeMode::Background;
  params.abort = abort;
  auto segments = transcribe_segments(samples, params);
  // A pass cancelled at key release is stale whatever it produced.
  if (abort && abort->load(std::memory_order_relaxed)) return Out{};
  if (!segments) return core::Err(segments.error());
  if (segments->empty()) return Out{};
  return Out{std::move(*segments)};
}

core::Result<std::string> WhisperEngine::transcribe(std::span<const float> samples, bool spanish) {
  TranscribeParams params;
  params.spanish = spanish;
  auto segments = transcribe_segments(samples, params);
  if (!segments) return core::Err(segments.error());
  std::string text;
  for (const Segment& s : *segments) text += s.text;
  return core::speech::filter_hallucinations(text);
}

core::Status WhisperEngine::warmup() {
  const std::vector<float> silence(kMinIncrementalSamples, 0.0f);
  auto text = transcribe(silence, false);
  if (!text) return core::Err(text.error());
  return {};
}

}  // namespace tavlo::asr
