/*
 * Tests for start_recording, fed by a simulated input host whose options fix the device's rate,
 * channels and samples. Each test starts a recording into a temporary WAV file and waits on the
 * host until the device has delivered a given number of frames. It then ends the recording by
 * freeze and finalize, by finalize alone, or by dropping the handle, and checks the reported
 * duration, the mono float file on disk and the in-memory tail. The same host is shared with the
 * recording so the test can watch its frame count and open streams.
 */
#include "audio/recording.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio/simulated_input.h"
#include "audio/wav_reader.h"
#include "temp_dir.h"

namespace tavlo::audio {
namespace {

using namespace std::chrono_literals;
using testing::read_bytes;
using testing::TempDir;

// Upper bound for each wait_for_frames call; the assertion fails if the device has not delivered
// the frames by then.
constexpr auto kPatience = 20s;

// Returned as a shared pointer because the recording holds the host while the test still calls
// wait_for_frames and open_streams on it.
std::shared_ptr<SimulatedInputHost> host_with(SimulatedInputOptions o) {
  return std::make_shared<SimulatedInputHost>(std::move(o));
}

// A stereo device at `rate` whose frames ramp up by one per frame on the left channel.
SimulatedInputOptions ramp_device(std::uint32_t rate, std::uint64_t frames) {
  SimulatedInputOptions o;
  o.signal = SimulatedInputOptions::Signal::Samples;
  o.channels = 2;
  o.sample_rate = rate;
  // The left channel gets 2i and the right 0, so the mono mix of frame i is (2i + 0) / 2 = i,
  // which lets later checks compare a sample with its own index.
  for (std::uint64_t i = 0; i < frames; ++i) {
    o.samples.push_back(static_cast<float>(2 * i));
    o.samples.push_back(0.0f);
  }
  o.speed = 0;
  return o;
}

TEST(Recording, WritesEverySampleAndReportsTheLength) {
  TempDir dir;
  const auto path = dir / "recording-1.wav";
  auto host = host_with(ramp_device(44100, 441000));
  auto handle = start_recording(path, nullptr, host);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(handle->sample_rate(), 44100u);
  ASSERT_TRUE(host->wait_for_frames(441000, kPatience));
  // Ends capture before the tail is read and the file finalized, so neither grows between the
  // checks below.
  handle->freeze();
  const auto tail = handle->tail();
  auto result = std::move(*handle).finalize();
  ASSERT_TRUE(result);
  // 441,000 frames at 44,100 Hz give exactly 10 seconds.
  EXPECT_EQ(result->duration_secs, 10.0f);

  auto wav = read_wav_file(path);
  ASSERT_TRUE(wav) << wav.error();
  // The device is stereo but the file is written as one channel.
  EXPECT_EQ(wav->format.channels, 1);
  EXPECT_EQ(wav->format.sample_rate, 44100u);
  EXPECT_EQ(wav->format.sample_kind, WavSampleKind::Float);
  ASSERT_EQ(wav->samples.size(), 441000u);
  // Checking every 997th sample spreads the checks over the whole file at a fraction of the cost;
  // the mix makes sample i equal i.
  for (std::size_t i = 0; i < wav->samples.size(); i += 997) {
    ASSERT_EQ(wav->samples[i], static_cast<float>(i)) << i;
  }
  // A 68-byte header plus 4 bytes for each float sample.
  EXPECT_EQ(std::filesystem::file_size(path), 68u + 4u * 441000u);

  // The tail outlives the recording with what it held at the end.
  const auto snap = tail.snapshot();
  // The whole recording fits in the tail, so it still starts at sample 0.
  EXPECT_EQ(snap.start, 0u);
  EXPECT_EQ(snap.samples.size(), 441000u);
  EXPECT_EQ(snap.sample_rate, 44100u);
  EXPECT_FALSE(tail.overflowed());
}

// At 100 Hz, 180 seconds is 18,000 samples, so 18,500 frames overflow the tail by 500.
TEST(Recording, TheTailKeeps180SecondsAndThenOverflows) {
  TempDir dir;
  // 100 Hz: the tail holds 18,000 samples.
  auto host = host_with(ramp_device(100, 18500));
  auto handle = start_recording(dir / "r.wav", nullptr, host);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->wait_for_frames(18500, kPatience));
  handle->freeze();
  const auto snap = handle->tail().snapshot();
  EXPECT_TRUE(handle->tail().overflowed());
  // start is the absolute index of the first kept sample, and the ramp makes that sample's value
  // 500 as well.
  EXPECT_EQ(snap.start, 500u);
  ASSERT_EQ(snap.samples.size(), 18000u);
  EXPECT_EQ(snap.samples.front(), 500.0f);
  auto result = std::move(*handle).finalize();
  ASSERT_TRUE(result);
  // The duration counts every frame, 18,500 / 100 = 185 seconds, not only what the tail kept.
  EXPECT_EQ(result->duration_secs, 185.0f);
  // The file is not bounded by the tail.
  EXPECT_EQ(read_wav_file(dir / "r.wav")->samples.size(), 18500u);
}

// One silent host serves three recordings in turn, each ended another way.
TEST(Recording, SnapshotBeforeAnyAudioAndTheWaysToEnd) {
  TempDir dir;
  SimulatedInputOptions quiet;
  quiet.sample_rate = 48000;
  quiet.total_frames = 0;  // the device never sends anything
  auto host = host_with(quiet);

  auto first = start_recording(dir / "a.wav", nullptr, host);
  ASSERT_TRUE(first);
  const auto snap = first->tail().snapshot();
  EXPECT_TRUE(snap.samples.empty());
  EXPECT_EQ(snap.start, 0u);
  // The snapshot reports the device rate even while it holds no samples.
  EXPECT_EQ(snap.sample_rate, 48000u);
  first->freeze();
  first->freeze();  // the thread has ended or is ending: returns without a new message
  auto r1 = std::move(*first).finalize();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->duration_secs, 0.0f);

  auto second = start_recording(dir / "b.wav", nullptr, host);
  ASSERT_TRUE(second);
  auto r2 = std::move(*second).finalize();  // without freeze
  ASSERT_TRUE(r2);
  // Only the 68-byte header: finalize alone completes a file that got no audio.
  EXPECT_EQ(read_bytes(dir / "b.wav").size(), 68u);

  {
    auto third = start_recording(dir / "c.wav", nullptr, host);
    ASSERT_TRUE(third);
  }  // dropped: still completes the file
  auto wav = read_wav_file(dir / "c.wav");
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_TRUE(wav->samples.empty());
  // None of the three ways of ending leaves the host with an open stream.
  EXPECT_EQ(host->open_streams(), 0);
}

// A larger file already at the path must be truncated, not overwritten from the start.
TEST(Recording, AnExistingFileIsRewritten) {
  TempDir dir;
  const auto path = dir / "again.wav";
  {
    std::ofstream(path) << std::string(100000, 'x');
  }
  auto host = host_with(ramp_device(8000, 100));
  auto handle = start_recording(path, nullptr, host);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->wait_for_frames(100, kPatience));
  ASSERT_TRUE(std::move(*handle).finalize());
  // 100 frames give 100 mono float samples, 400 bytes after the header, with no trace of the old
  // 100,000 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 68u + 400u);
}

TEST(Recording, StartErrors) {
  TempDir dir;
  SimulatedInputOptions i16;
  i16.sample_format = SampleFormat::I16;
  i16.sample_rate = 44100;
  auto handle = start_recording(dir / "i16.wav", nullptr, host_with(i16));
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "unsupported sample format I16");
  // The file was created before the format was checked, and stays: complete and empty.
  const auto bytes = read_bytes(dir / "i16.wav");
  ASSERT_EQ(bytes.size(), 68u);
  // The RIFF size is the file length minus 8, 68 - 8 = 60.
  EXPECT_EQ(bytes[4], 60);   // RIFF size
  EXPECT_EQ(bytes[64], 0);   // data size

  const auto nowhere = dir / "missing" / "r.wav";
  auto create = start_recording(nowhere, nullptr, host_with({}));
  ASSERT_FALSE(create);
  // The message joins the path with the system's error text.
  EXPECT_EQ(create.error(), "failed to create " + nowhere.string() + ": No such file or directory");

  SimulatedInputOptions gone;
  gone.device_present = false;
  auto none = start_recording(dir / "n.wav", nullptr, host_with(gone));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no default input device");
  // A missing device is reported before the file is created, unlike the unsupported format above.
  EXPECT_FALSE(std::filesystem::exists(dir / "n.wav"));
}

// The simulated device disconnects after 1,600 frames of its 20,000.
TEST(Recording, DeviceLossKeepsTheFileAndTheTail) {
  TempDir dir;
  auto o = ramp_device(16000, 20000);
  o.lose_after_frames = 1600;
  auto host = host_with(o);
  ::testing::internal::CaptureStderr();
  auto handle = start_recording(dir / "lost.wav", nullptr, host);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->wait_for_frames(1600, kPatience));
  handle->freeze();
  auto result = std::move(*handle).finalize();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  // 1,600 frames at 16,000 Hz are 0.1 seconds; a lost device still ends in a successful result.
  EXPECT_EQ(result->duration_secs, 0.1f);
  EXPECT_EQ(read_wav_file(dir / "lost.wav")->samples.size(), 1600u);
  EXPECT_NE(log.find("[tavlo-audio] recording stream error: the input device was disconnected"),
            std::string::npos) << log;
}

}  // namespace
}  // namespace tavlo::audio
