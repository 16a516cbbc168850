// WhisperEngine: the speech recogniser over a whisper.cpp model file. It keeps only the
// loaded model; every call makes its own decoding state and frees it before returning, so
// calls share nothing (the callers still serialise them under their decode lock).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "asr/asr_engine.h"

struct whisper_context;

namespace tavlo::asr {

// Tags a decode in the timing log; it changes nothing else.
enum class DecodeMode { Foreground, Background };

// How one decode runs. Each pass fills in only what differs from these defaults.
struct TranscribeParams {
  bool spanish = false;  // the language to decode in: Spanish, else English
  // Text the decode continues from; empty gives the engine no prompt at all. Must outlive
  // the call.
  std::string_view prompt;
  DecodeMode mode = DecodeMode::Foreground;
  AbortFlag abort;  // polled during the decode when set
};

class WhisperEngine : public AsrEngine {
 public:
  static core::Result<std::shared_ptr<WhisperEngine>> load(const std::filesystem::path& path);

  // The shared decoding routine: one state, one full decode, one "[asr-timing] " line. Every
  // call into the engine goes through here; audio too short for it gives no segments and no
  // decode.
  core::Result<std::vector<Segment>> transcribe_segments(std::span<const float> samples,
                                                         const TranscribeParams& options) const;

  core::Result<std::string> transcribe(std::span<const float> samples, bool spanish) override;
  core::Status warmup() override;
  core::Result<std::string> transcribe_final(std::span<const float> samples, bool spanish,
                                             const std::string& prompt, int64_t cutoff) override;
  core::Result<std::optional<std::vector<Segment>>> transcribe_incremental_abortable(
      std::span<const float> samples, bool spanish, const std::string& prompt,
      const AbortFlag& abort) override;

  explicit WhisperEngine(std::shared_ptr<whisper_context> ctx) : ctx_(std::move(ctx)) {}

 private:
  std::shared_ptr<whisper_context> ctx_;
};

// The text of the segments that end after `cutoff`, in order, with nothing between them.
std::string text_after_cutoff(const std::vector<Segment>& segments, int64_t cutoff);

#ifdef TAVLO_TEST_HOOKS
namespace test_hooks {
// Called on the decoding thread each time the engine polls the abort flag, right after the
// flag was read, so a test can set it at an exact point of a decode.
void set_abort_poll_observer(std::function<void()> observer);
}  // namespace test_hooks
#endif

}  // namespace tavlo::asr
