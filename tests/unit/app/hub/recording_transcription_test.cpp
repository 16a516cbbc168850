// The passes of a recording's transcription over an engine whose segments each test chooses:
// what is confirmed when, what is kept as candidates, where decoding starts, what the final
// pass is given. At 16 kHz a position is base + start16 + t x 160.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>
#include <mutex>

#include "app/hub/recording_transcription.h"
#include "app/hub/recordings.h"

namespace tavlo::app::recordings {
namespace {

using Segments = std::vector<asr::Segment>;

class ScriptedPasses final : public asr::AsrEngine {
 public:
  core::Result<std::string> transcribe(std::span<const float>, bool) override { return std::string(); }
  core::Status warmup() override { return {}; }
  core::Result<std::string> transcribe_final(std::span<const float> s, bool, const std::string& prompt,
                                             int64_t cutoff) override {
    final_samples = s.size();
    final_prompt = prompt;
    final_cutoff = cutoff;
    return prompt + " and the rest";
  }
  core::Result<std::optional<std::vector<asr::Segment>>> transcribe_incremental_abortable(
      std::span<const float> s, bool, const std::string& prompt, const asr::AbortFlag&) override {
    decoded_samples.push_back(s.size());
    prompts.push_back(prompt);
    if (passes.empty()) return std::optional<Segments>();
    auto next = passes.front();
    passes.pop_front();
    return std::optional<Segments>(std::move(next));
  }
  std::deque<Segments> passes;
  std::vector<std::size_t> decoded_samples;
  std::vector<std::string> prompts;
  std::size_t final_samples = 0;
  std::string final_prompt;
  int64_t final_cutoff = -1;
};

class Transcription : public ::testing::Test {
 protected:
  void pass(std::uint64_t samples, std::uint64_t base = 0, bool blocking = true) {
    const std::vector<float> audio(samples, 0.0f);
    transcribe_increment(ctx_, job_, audio, 16'000, base, blocking);
  }
  std::shared_ptr<ScriptedPasses> engine_ = std::make_shared<ScriptedPasses>();
  std::mutex decode_;
  DecodeContext ctx_{engine_, &decode_, false};
  LiveJob job_{audio::RecordingTailHandle::new_standalone(16'000, 16'000 * 180), 16'000};
};

TEST_F(Transcription, TwoPassesThatAgreeConfirmTheFirstSegment) {
  engine_->passes = {{{" The  cat", 0, 100}, {" sat", 100, 200}},
                     {{" the cat", 50, 100}, {" sat on", 100, 250}},
                     {{" sat on", 200, 250}, {" the mat", 250, 300}}};
  pass(64'000);  // a lone first pass has nothing to agree with
  EXPECT_EQ(job_.state.text, "");
  EXPECT_EQ(job_.state.candidates.size(), 2u);
  pass(64'000);  // same words apart from case and spacing, half a second apart
  EXPECT_EQ(job_.state.text, " the cat");
  EXPECT_EQ(job_.state.confirmed, 16'000u);
  EXPECT_EQ(job_.state.candidates, (std::vector<TimedSegment>{{" sat on", 16'000, 40'000}}));
  // The next pass starts one second before the confirmed point, with the text as its prompt.
  pass(64'000);
  EXPECT_EQ(engine_->decoded_samples.back(), 64'000u);  // 16,000 - 16,000 = 0
  EXPECT_EQ(engine_->prompts.back(), " the cat");
  // " sat on" now starts at 200 cs: moved by a second, so it is not confirmed.
  EXPECT_EQ(job_.state.text, " the cat");
}

TEST_F(Transcription, ALoneSegmentOnlyReplacesTheCandidates) {
  engine_->passes = {{{" hello", 0, 100}}, {{" hello", 0, 100}}};
  pass(32'000);
  pass(32'000);
  EXPECT_EQ(job_.state.text, "");
  EXPECT_EQ(job_.state.confirmed, 0u);
  EXPECT_EQ(job_.state.candidates, (std::vector<TimedSegment>{{" hello", 0, 16'000}}));
}

TEST_F(Transcription, SegmentsThatEndBeforeTheConfirmedPointChangeNothing) {
  job_.state = {" earlier", {{" kept", 40'000, 48'000}}, 40'000};
  engine_->passes = {{{" old", 0, 50}, {" older", 50, 100}}};
  pass(64'000);  // decoding starts at 24,000; both end by 40,000
  EXPECT_EQ(engine_->decoded_samples.back(), 40'000u);
  EXPECT_EQ(job_.state.text, " earlier");
  EXPECT_EQ(job_.state.candidates, (std::vector<TimedSegment>{{" kept", 40'000, 48'000}}));
}

TEST_F(Transcription, PastTenUnconfirmedSecondsEverySegmentButTheLastIsTakenWithoutRepeats) {
  engine_->passes = {{{" We moved the launch to May.", 0, 300},
                      {" We moved the launch to May.", 300, 600},
                      {" Next", 600, 700}}};
  pass(16'000 * 12);
  EXPECT_EQ(job_.state.text, " We moved the launch to May.");
  EXPECT_EQ(job_.state.confirmed, 96'000u);
  EXPECT_EQ(job_.state.candidates, (std::vector<TimedSegment>{{" Next", 96'000, 112'000}}));
}

TEST_F(Transcription, DecodingStartsAtTheFirstBufferedSampleWhenTheConfirmedPointIsNearIt) {
  job_.state.confirmed = 100'000 + 8'000;
  pass(32'000, /*base=*/100'000);
  EXPECT_EQ(engine_->decoded_samples.back(), 32'000u);
}

TEST_F(Transcription, ALivePassGivesWayToADecodeInProgress) {
  engine_->passes = {{{" a", 0, 100}, {" b", 100, 200}}};
  // Dictation's decode holds the lock on a thread of its own.
  std::promise<void> taken, done;
  std::thread dictation([&] {
    std::lock_guard held(decode_);
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  pass(32'000, 0, /*blocking=*/false);
  done.set_value();
  dictation.join();
  EXPECT_TRUE(engine_->decoded_samples.empty());
  EXPECT_TRUE(job_.state.candidates.empty());
}

TEST_F(Transcription, TheFinalPassOfAShortRecordingTakesEverythingWithNoPrompt) {
  audio::TailSnapshot snap{std::vector<float>(16'000 * 5, 0.0f), 0, 16'000};
  EXPECT_EQ(final_transcript(ctx_, job_, snap), " and the rest");
  EXPECT_EQ(engine_->final_samples, 80'000u);
  EXPECT_EQ(engine_->final_prompt, "");
  EXPECT_EQ(engine_->final_cutoff, 0);

  // Later: from a second before the confirmed point, the cutoff at that point.
  job_.state.text = " so far";
  job_.state.confirmed = 48'000;
  EXPECT_EQ(final_transcript(ctx_, job_, snap), " so far and the rest");
  EXPECT_EQ(engine_->final_samples, 80'000u - 32'000u);
  EXPECT_EQ(engine_->final_cutoff, 100);
  // Nothing buffered: the text so far, or nothing.
  EXPECT_EQ(final_transcript(ctx_, job_, audio::TailSnapshot{}), " so far");
}

TEST(RecordingNames, PayloadLabelsDropEveryTrailingWavAndTextsCompareByWords) {
  EXPECT_EQ(payload_label("recording-5.wav"), "recording/recording-5");
  EXPECT_EQ(payload_label("recording-5.wav.wav"), "recording/recording-5");
  EXPECT_EQ(payload_label("recording-5.WAV"), "recording/recording-5.WAV");
  EXPECT_EQ(normalize_for_compare("  The\tQuick  brown\n"), "the quick brown");
  EXPECT_EQ(normalize_for_compare(""), "");
}

}  // namespace
}  // namespace tavlo::app::recordings
