// The speech recogniser through the real engine, on generated models: a scripted model whose
// transcript is known, a timed one for the cut-off, and a tiny random one for robustness.
#include "asr/whisper_engine.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/text/unicode.h"

namespace tavlo::asr {
namespace {

std::string model(const char* name) { return std::string(TAVLO_ASR_MODEL_DIR) + "/" + name; }

std::shared_ptr<WhisperEngine> load_or_die(const char* name) {
  auto engine = WhisperEngine::load(model(name));
  if (!engine) {
    ADD_FAILURE() << engine.error();
    return nullptr;
  }
  return *engine;
}

// A quiet tone: the scripted models ignore the audio, but real-looking input keeps the
// front end honest.
std::vector<float> audio(size_t n) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = 0.1f * float((i * 7919) % 200) / 200.0f - 0.05f;
  return s;
}

size_t timing_lines(const std::string& err) {
  size_t count = 0;
  for (size_t at = err.find("[asr-timing] "); at != std::string::npos;
       at = err.find("[asr-timing] ", at + 1)) {
    ++count;
  }
  return count;
}

std::string joined(const std::vector<Segment>& segments) {
  std::string text;
  for (const Segment& s : segments) text += s.text;
  return text;
}

struct ScriptCase {
  const char* name;
  const char* model;
  const char* text;
  bool spanish;
  friend void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name << " (" << c.model << " decoded as " << (c.spanish ? "Spanish" : "English")
        << ", expects \"" << c.text << "\")";
  }
};

class ScriptedTranscript : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptedTranscript, EveryPassGivesTheScriptedText) {
  const ScriptCase c = GetParam();
  auto engine = load_or_die(c.model);
  ASSERT_TRUE(engine);
  const std::vector<float> samples = audio(32000);

  auto plain = engine->transcribe(samples, c.spanish);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, c.text);

  auto final_text = engine->transcribe_final(samples, c.spanish, "", 0);
  ASSERT_TRUE(final_text) << final_text.error();
  EXPECT_EQ(*final_text, c.text);

  auto incremental = engine->transcribe_incremental_abortable(samples, c.spanish, "", nullptr);
  ASSERT_TRUE(incremental) << incremental.error();
  ASSERT_TRUE(incremental->has_value());
  // Segments keep the engine's own leading space.
  EXPECT_EQ(joined(**incremental), std::string(" ") + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ScriptedTranscript,
    testing::Values(ScriptCase{"EnglishTextEnglish", "scripted-en.bin", "Hello brave new world", false},
                    ScriptCase{"EnglishTextSpanish", "scripted-en.bin", "Hello brave new world", true},
                    ScriptCase{"SpanishTextSpanish", "scripted-es.bin", "Hola qué tal, amigo", true},
                    ScriptCase{"SpanishTextEnglish", "scripted-es.bin", "Hola qué tal, amigo", false}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST(WhisperEngine, FinalPassContinuesThePromptWithSegmentsEndingAfterTheCutoff) {
  auto engine = load_or_die("scripted-timed.bin");
  ASSERT_TRUE(engine);
  const std::vector<float> samples = audio(80000);  // 5 s, past the last segment's end

  auto segments = engine->transcribe_segments(samples, TranscribeParams{});
  ASSERT_TRUE(segments) << segments.error();
  ASSERT_EQ(segments->size(), 3u);
  EXPECT_EQ((*segments)[0], (Segment{" One two", 0, 150}));
  EXPECT_EQ((*segments)[1], (Segment{" three", 152, 300}));
  EXPECT_EQ((*segments)[2], (Segment{" four five.", 302, 450}));

  struct Case {
    std::string prompt;
    int64_t cutoff;
    std::string want;
  };
  const Case cases[] = {
      {"Already said.", 300, "Already said. four five."},  // a segment ending at the cut-off goes
      {"Already said.", 299, "Already said. three four five."},
      {"Already said.", 450, "Already said."},
      {"", -1, "One two three four five."},  // no prompt: nothing is put in front
  };
  for (const Case& c : cases) {
    auto text = engine->transcribe_final(samples, false, c.prompt, c.cutoff);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.want) << "cut-off " << c.cutoff;
  }
}

// The engine pads the start of the audio by mirroring samples 1 to 200 whatever the length,
// and given no samples it reads a spectrogram length it never set; a shorter buffer (an empty
// dictation tail, a recording stopped right after a live pass) must not make it read past the
// end or read unset memory (the sanitize build reports both), and gives no text: the engine
// decodes nothing under 100 ms, so the scripted model's words never show.
TEST(WhisperEngine, AudioShorterThanTheEnginesPaddingGivesNoTextOnEveryPath) {
  auto engine = load_or_die("scripted-en.bin");
  ASSERT_TRUE(engine);
  for (size_t n : {size_t(0), size_t(1), size_t(200), size_t(201)}) {
    SCOPED_TRACE(testing::Message() << n << " samples");
    // Its own allocation of exactly n samples, so a read past it lands in a red zone.
    const std::vector<float> samples = audio(n);

    auto segments = engine->transcribe_segments(samples, TranscribeParams{});
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_TRUE(segments->empty());

    auto plain = engine->transcribe(samples, false);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, "");

    auto final_text = engine->transcribe_final(samples, true, "Already said.", 0);
    ASSERT_TRUE(final_text) << final_text.error();
    EXPECT_EQ(*final_text, "Already said.");
  }
}

TEST(WhisperEngine, TextAfterCutoffKeepsOnlyLaterSegmentsInOrder) {
  const std::vector<Segment> segments = {{" a", 0, 150}, {" b", 150, 300}, {" c", 300, 450}};
  EXPECT_EQ(text_after_cutoff(segments, 300), " c");
  EXPECT_EQ(text_after_cutoff(segments, 149), " a b c");
  EXPECT_EQ(text_after_cutoff(segments, 450), "");
}

TEST(WhisperEngine, IncrementalPassSkipsLessThanHalfASecond) {
  auto engine = load_or_die("scripted-en.bin");
  ASSERT_TRUE(engine);

  testing::internal::CaptureStderr();
  auto short_pass = engine->transcribe_incremental_abortable(audio(7999), false, "", nullptr);
  const std::string short_err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(short_pass);
  EXPECT_FALSE(short_pass->has_value());
  EXPECT_EQ(timing_lines(short_err), 0u);

  testing::internal::CaptureStderr();
  auto long_pass = engine->transcribe_incremental_abortable(audio(8000), false, "", nullptr);
  const std::string long_err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(long_pass) << long_pass.error();
  ASSERT_TRUE(long_pass->has_value());
  EXPECT_EQ(joined(**long_pass), " Hello brave new world");
  EXPECT_EQ(timing_lines(long_err), 1u);
  EXPECT_NE(long_err.find("audio_secs=0.50"), std::string::npos) << long_err;
  EXPECT_NE(long_err.find("threads=Background"), std::string::npos) << long_err;
}

TEST(WhisperEngine, EveryDecodeWritesOneTimingLine) {
  auto engine = load_or_die("scripted-en.bin");
  ASSERT_TRUE(engine);
  testing::internal::CaptureStderr();
  auto text = engine->transcribe(audio(16000), false);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(text) << text.error();

  const std::regex line(
      R"(\[asr-timing\] create_state_ms=(\d+) whisper_full_ms=(\d+) total_ms=(\d+) )"
      R"(audio_secs=1\.00 rtf=\d+\.\d\d threads=Foreground\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, line)) << err;
  EXPECT_EQ(std::stoll(m[1]) + std::stoll(m[2]), std::stoll(m[3]));
  EXPECT_EQ(timing_lines(err), 1u);
}

TEST(WhisperEngine, RefusedDecodeIsAnErrorWithoutTimingLine) {
  auto engine = load_or_die("scripted-en.bin");
  ASSERT_TRUE(engine);
  // A flag that is already set makes the engine give up after encoding the audio.
  auto abort = std::make_shared<std::atomic<bool>>(true);
  testing::internal::CaptureStderr();
  TranscribeParams params;
  params.mode = DecodeMode::Background;
  params.abort = abort;
  auto segments = engine->transcribe_segments(audio(16000), params);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error().rfind("whisper full: ", 0), 0u) << segments.error();
  EXPECT_EQ(timing_lines(err), 0u);
  EXPECT_TRUE(abort->load());  // the engine never clears the flag
}

#ifdef TAVLO_TEST_HOOKS
// Sets the abort flag at the n-th poll of a decode (0: never) and counts the polls.
class AbortAtPoll {
 public:
  AbortAtPoll(AbortFlag flag, int at) : flag_(std::move(flag)), at_(at) {
    test_hooks::set_abort_poll_observer([this] {
      if (++polls_ == at_) flag_->store(true);
    });
  }
  ~AbortAtPoll() { test_hooks::set_abort_poll_observer(nullptr); }
  int polls() const { return polls_; }

 private:
  AbortFlag flag_;
  int at_;
  int polls_ = 0;
};

TEST(WhisperEngine, IncrementalPassAbortedDuringOrAfterTheDecodeGivesNothing) {
  auto engine = load_or_die("scripted-en.bin");
  ASSERT_TRUE(engine);
  const std::vector<float> samples = audio(24000);

  int total_polls = 0;
  {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    AbortAtPoll never(flag, 0);
    auto pass = engine->transcribe_incremental_abortable(samples, false, "", flag);
    ASSERT_TRUE(pass) << pass.error();
    ASSERT_TRUE(pass->has_value());
    EXPECT_EQ(joined(**pass), " Hello brave new world");
    total_polls = never.polls();
  }
  // The encoder, the prompt and each generated token are one poll each.
  ASSERT_GE(total_polls, 4);

  // At the first poll the engine stops; mid-decode too; at the last poll the flag is read
  // before it is set, so the decode completes and its result must still be dropped.
  for (int at : {1, total_polls / 2, total_polls}) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    AbortAtPoll abort(flag, at);
    auto pass = engine->transcribe_incremental_abortable(samples, false, "", flag);
    ASSERT_TRUE(pass) << "poll " << at << ": " << pass.error();
    EXPECT_FALSE(pass->has_value()) << "poll " << at;
    EXPECT_TRUE(flag->load());
  }
}
#endif

TEST(WhisperEngine, AbortFlagSetBeforeTheIncrementalPassGivesNothing) {
  auto engine = load_or_die("scripted-en.bin");
  ASSERT_TRUE(engine);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto pass = engine->transcribe_incremental_abortable(audio(16000), false, "", flag);
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_FALSE(pass->has_value());
}

TEST(WhisperEngine, WarmupSucceedsAndRandomModelYieldsOnlyValidText) {
  auto engine = load_or_die("tiny-random.bin");
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->warmup());

  // A random model babbles arbitrary bytes; segments that are not UTF-8 are dropped.
  TranscribeParams params;
  params.spanish = true;
  params.prompt = "prior text";
  auto segments = engine->transcribe_segments(audio(16000), params);
  ASSERT_TRUE(segments) << segments.error();
  for (const Segment& s : *segments) EXPECT_TRUE(core::text::is_valid_utf8(s.text));
}

TEST(WhisperEngine, EngineOutlivesItsLoaderAndServesSeveralCallers) {
  std::shared_ptr<AsrEngine> engine = load_or_die("scripted-en.bin");
  ASSERT_TRUE(engine);
  std::shared_ptr<AsrEngine> second = engine;
  engine.reset();
  for (int i = 0; i < 2; ++i) {
    auto text = second->transcribe(audio(16000), false);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Hello brave new world");
  }
}

}  // namespace
}  // namespace tavlo::asr
