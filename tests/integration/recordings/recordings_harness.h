// The application built by its own builder, called over the real loopback bridge, recording
// from the simulated microphone: a tone of a known number of frames, delivered as fast as the
// recording takes it, so a recording's length is exact.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "audio/input.h"
#include "audio/simulated_input.h"
#include "core/settings/settings.h"
#include "core/storage/encrypted_file.h"
#include "tests/integration/hub/hub_harness.h"
#include "tests/support/eventually.h"

namespace tavlo::test {

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool is_plain_wav(const std::filesystem::path& path) { return file_text(path).rfind("RIFF", 0) == 0; }

inline bool is_encrypted_payload(const std::filesystem::path& path) {
  const std::string bytes = file_text(path);
  const auto& magic = core::storage::kRawFileMagic;
  return bytes.size() > magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                   [](std::uint8_t m, char b) { return m == static_cast<std::uint8_t>(b); });
}

class RecordingsOverHttp : public HubOverHttp {
 protected:
  // The settings of a start-up: transcription off unless a test turns it on.
  static core::settings::Settings settings(bool transcription = false) {
    auto s = core::settings::Settings::defaults();
    s.recording_transcription_enabled = transcription;
    return s;
  }

  // The next recording's microphone: `frames` frames of a tone at `rate`, then silence ends.
  std::shared_ptr<audio::SimulatedInputHost> microphone(std::uint64_t frames, std::uint32_t rate = 16000) {
    audio::SimulatedInputOptions o;
    o.signal = audio::SimulatedInputOptions::Signal::Tone;
    o.sample_rate = rate;
    o.speed = 0;
    o.total_frames = frames;
    mic_ = std::make_shared<audio::SimulatedInputHost>(o);
    microphone_->use(mic_);
    return mic_;
  }

  // A whole recording of `frames` frames; its stop_recording answer.
  core::json::Json record(std::uint64_t frames, std::uint32_t rate = 16000) {
    auto mic = microphone(frames, rate);
    EXPECT_EQ(call("start_recording"), "ok true");
    EXPECT_TRUE(mic->wait_for_frames(frames, std::chrono::seconds(30)));
    return value("stop_recording");
  }

  std::filesystem::path recording_file(const std::string& name) const { return data_file("recordings") / name; }

  std::shared_ptr<audio::SimulatedInputHost> mic_;
};

}  // namespace tavlo::test
