// Recordings transcribed by the real speech engine on a generated model that always hears the
// same words: the live worker on the stepped clock, the final pass after the stop, the event
// that tells the hub, and the recording whose live audio overflowed and is read back from its
// file.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/base/events.h"
#include "app/engines/asr_loading.h"
#include "app/hub/recordings.h"
#include "asr/whisper_engine.h"
#include "core/storage/atomic_write.h"
#include "tests/integration/recordings/recordings_harness.h"
#include "tests/support/counting_engine.h"
#include "tools/whisper_models/scripted_model.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

class RecordingTranscription : public RecordingsOverHttp {
 protected:
  void hear(const std::vector<tools::ScriptedSegment>& script) {
    const fs::path model = home_.path() / "scripted.bin";
    auto written = tools::write_scripted_model(script, model);
    ASSERT_TRUE(written) << written.error();
    auto loaded = asr::WhisperEngine::load(model);
    ASSERT_TRUE(loaded) << loaded.error();
    engine_ = std::make_shared<CountingEngine>(*loaded);
    app::hotkey::imp::install_asr_engine(engine_);
  }
  // Generous: a file read back in twenty-second chunks takes over a minute of decoding on two
  // busy cores, and the wait ends as soon as the event comes.
  bool transcript_announced(std::uint64_t id) {
    return events_->wait_until([&](const std::vector<EmittedEvent>& events) {
      for (const auto& e : events)
        if (e.event == app::event::kRecordingTranscriptReady && e.window == "main" &&
            e.payload == Json{{"recording_id", id}})
          return true;
      return false;
    }, std::chrono::seconds(300));
  }
  std::shared_ptr<CountingEngine> engine_;
};

TEST_F(RecordingTranscription, AStoppedRecordingGetsItsTranscriptAndTheHubIsTold) {
  start(settings(/*transcription=*/true));
  hear({{" the quarterly numbers look good"}});
  auto mic = microphone(48'000);
  EXPECT_EQ(call("start_recording"), "ok true");
  ASSERT_TRUE(mic->wait_for_frames(48'000, std::chrono::seconds(30)));

  // The live worker's first pass comes twenty seconds in, on the stepped clock; it sleeps beside
  // the store loops.
  ASSERT_TRUE(clock_->wait_for_sleepers(kStoreLoops + 1));
  clock_->advance(std::chrono::seconds(20));
  ASSERT_TRUE(eventually([&] { return engine_->incremental_passes.load() >= 1; }));

  const Json stopped = value("stop_recording");
  EXPECT_EQ(stopped["transcript"], nullptr);  // it comes after the stop
  ASSERT_TRUE(transcript_announced(0));
  const Json listed = value("get_recordings");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["transcript"], "the quarterly numbers look good");
  EXPECT_GE(engine_->finals.load(), 1);
  // Not overflowed: the file was encrypted at the stop.
  EXPECT_TRUE(is_encrypted_payload(recording_file(stopped["file_name"])));
}

TEST_F(RecordingTranscription, WithTranscriptionOffNothingIsDecoded) {
  start(settings(/*transcription=*/false));
  hear({{" nothing to hear"}});
  const Json stopped = record(16'000);
  EXPECT_TRUE(is_encrypted_payload(recording_file(stopped["file_name"])));
  EXPECT_EQ(value("get_recordings")[0]["transcript"], nullptr);
  EXPECT_EQ(engine_->finals.load() + engine_->incremental_passes.load(), 0);
}

TEST_F(RecordingTranscription, ARecordingLongerThanItsLiveBufferIsTranscribedFromItsFile) {
  start(settings(/*transcription=*/true));
  hear({{" minutes of the meeting"}});
  // 200 s at 8 kHz: more than the 180 s the live buffer holds.
  const Json stopped = record(1'600'000, 8'000);
  const fs::path file = recording_file(stopped["file_name"]);
  ASSERT_TRUE(transcript_announced(0));
  // The model hears its words in every window of the file, so they come once per window
  // that was confirmed.
  const Json transcript = value("get_recordings")[0]["transcript"];
  ASSERT_TRUE(transcript.is_string());
  const std::string text = transcript;
  EXPECT_EQ(text.rfind("minutes of the meeting", 0), 0u) << text;
  // Read back in twenty-second chunks, then encrypted once the transcription was done.
  EXPECT_GE(engine_->incremental_passes.load(), 10);
  EXPECT_TRUE(eventually([&] { return is_encrypted_payload(file); }));
  EXPECT_FALSE(app::recordings::is_deferred_encryption(0));
}

TEST_F(RecordingTranscription, AnOverflowedRecordingWhoseIndexWasNeverSavedStaysPlain) {
  start(settings(/*transcription=*/true));
  hear({{" budget review"}});
  auto mic = microphone(1'520'000, 8'000);  // 190 s
  EXPECT_EQ(call("start_recording"), "ok true");
  ASSERT_TRUE(mic->wait_for_frames(1'520'000, std::chrono::seconds(60)));
  core::storage::set_before_rename_hook_for_tests([](const fs::path&) { return ENOSPC; });
  const Json stopped = value("stop_recording");
  // The transcript is kept in memory and announced although it cannot be saved either.
  ASSERT_TRUE(transcript_announced(0));
  core::storage::set_before_rename_hook_for_tests(nullptr);
  EXPECT_TRUE(value("get_recordings")[0]["transcript"].is_string());
  EXPECT_TRUE(eventually([] { return !app::recordings::is_deferred_encryption(0); }));
  EXPECT_TRUE(is_plain_wav(recording_file(stopped["file_name"])));
}

TEST_F(RecordingTranscription, ARecordingRemovedBeforeItsTranscriptGetsNone) {
  start(settings(/*transcription=*/true));
  hear({{" too late"}});
  auto mic = microphone(16'000);
  EXPECT_EQ(call("start_recording"), "ok true");
  ASSERT_TRUE(mic->wait_for_frames(16'000, std::chrono::seconds(30)));
  {
    // Dictation is decoding: the final pass waits for it, and meanwhile the recording goes.
    std::lock_guard dictation(app::hotkey::imp::decode_lock());
    value("stop_recording");
    EXPECT_EQ(call("remove_recording", {{"id", 0}}), "ok true");
  }
  ASSERT_TRUE(eventually([&] { return engine_->finals.load() == 1; }));
  runtime_->threads().request_stop();
  clock_->release_all();
  ASSERT_TRUE(runtime_->threads().wait_idle(std::chrono::seconds(60)));
  EXPECT_EQ(call("get_recordings"), "ok []");
  EXPECT_TRUE(events_->named(app::event::kRecordingTranscriptReady).empty());
}

}  // namespace
}  // namespace tavlo::test
