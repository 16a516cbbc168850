/*
 * Tests audio capture against a simulated input host, never a real device. `start(callback, host)`
 * returns a handle or an error string, `snapshot()` copies what has been captured so far, and
 * `stop()` consumes the handle and returns mono samples at the device's own rate. The test keeps
 * its own pointer to the host to wait on frames it has delivered, count open streams or lose the
 * device. Tests wait on delivered frames rather than on elapsed time, so the outcome does not
 * depend on how fast the machine runs.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/simulated_input.h"

namespace tavlo::audio {
namespace {

using namespace std::chrono_literals;

// A generous bound that only guards against a hang; the tests never measure time.
constexpr auto kPatience = 20s;

// Shared ownership lets `start` hold the host while the test keeps a pointer to query and drive
// it.
std::shared_ptr<SimulatedInputHost> host_with(SimulatedInputOptions o) {
  return std::make_shared<SimulatedInputHost>(std::move(o));
}

// Each stereo frame repeats the pair 0.2, 0.4, whose mono mix is 0.3; delivery stops after
// `frames` frames, so a test can expect an exact sample count.
SimulatedInputOptions stereo_frames(std::uint64_t frames) {
  SimulatedInputOptions o;
  o.signal = SimulatedInputOptions::Signal::Samples;
  o.channels = 2;
  o.sample_rate = 48000;
  o.samples = {0.2f, 0.4f};
  o.loop = true;
  o.speed = 0;
  o.total_frames = frames;
  return o;
}

// 4801 frames must come back as exactly 4801 mono samples of (0.2 + 0.4) / 2 = 0.3, and stopping
// must close the only stream.
TEST(Capture, MixesAStereoDeviceToMonoAtItsRate) {
  auto host = host_with(stereo_frames(4801));
  auto handle = start(nullptr, host);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(handle->sample_rate(), 48000u);
  ASSERT_TRUE(host->wait_for_frames(4801, kPatience));
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->sample_rate, 48000u);
  ASSERT_EQ(result->samples.size(), 4801u);
  for (float s : result->samples) ASSERT_FLOAT_EQ(s, 0.3f);
  EXPECT_EQ(host->open_streams(), 0);
}

// Each case breaks one step of opening the device, and the error must name that step and carry the
// host's own message.
TEST(Capture, StartErrorsNameWhatFailed) {
  struct Case {
    const char* name;
    SimulatedInputOptions options;
    std::string error;
  };
  // Builds default options with one change applied, so each case differs from the working setup in
  // a single way.
  auto with = [](auto change) {
    SimulatedInputOptions o;
    change(o);
    return o;
  };
  const Case cases[] = {
      {"no device", with([](auto& o) { o.device_present = false; }), "no default input device"},
      {"no config", with([](auto& o) { o.config_error = "device busy"; }),
       "no default input config: device busy"},
      {"16-bit device", with([](auto& o) { o.sample_format = SampleFormat::I16; }),
       "unsupported sample format I16"},
      {"64-bit float device", with([](auto& o) { o.sample_format = SampleFormat::F64; }),
       "unsupported sample format F64"},
      {"build", with([](auto& o) { o.build_error = "no buffers"; }),
       "failed to build input stream: no buffers"},
      {"start", with([](auto& o) { o.start_error = "denied"; }), "failed to start stream: denied"},
  };
  // A fresh host per case keeps one failure from affecting the next.
  for (const auto& c : cases) {
    auto host = host_with(c.options);
    auto handle = start(nullptr, host);
    ASSERT_FALSE(handle) << c.name;
    EXPECT_EQ(handle.error(), c.error) << c.name;
  }
}

// A host that breaks inside the capture thread before anything is reported.
class ExplodingHost : public InputHost {
 public:
  // The throw happens on the capture thread, so `start` must learn of it without waiting for a
  // report that never comes.
  std::unique_ptr<InputDevice> default_input_device() override {
    throw std::runtime_error("driver crashed");
  }
  bool default_input_is_bluetooth() override { return false; }
};

// The thread's exception text reaches only stderr; the caller gets a fixed error instead.
TEST(Capture, AThreadThatDiesBeforeReportingIsAnError) {
  ::testing::internal::CaptureStderr();
  auto handle = start(nullptr, std::make_shared<ExplodingHost>());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "capture thread exited before starting");
  EXPECT_NE(log.find("driver crashed"), std::string::npos) << log;
}

// A 3200-frame tone at 16 kHz is 0.2 s of audio.
TEST(Capture, SnapshotThenStopReturnsEverySample) {
  SimulatedInputOptions o;
  o.signal = SimulatedInputOptions::Signal::Tone;
  o.sample_rate = 16000;
  o.speed = 0;
  o.total_frames = 3200;
  auto host = host_with(o);
  auto handle = start(nullptr, host);
  ASSERT_TRUE(handle);
  // Right after the start a snapshot may hold nothing yet; it never holds more than exists.
  EXPECT_LE(handle->snapshot().samples.size(), 3200u);
  ASSERT_TRUE(host->wait_for_frames(3200, kPatience));
  // Once every frame is delivered, a snapshot must match what `stop` returns, so stopping neither
  // adds nor loses samples.
  const CaptureResult snap = handle->snapshot();
  EXPECT_EQ(snap.sample_rate, 16000u);
  ASSERT_EQ(snap.samples.size(), 3200u);
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->samples, snap.samples);
}

// Running at 4× speed, the device keeps delivering between snapshots, so each earlier capture must
// be a prefix of every later one.
TEST(Capture, SnapshotsWhileRunningArePrefixesOfTheResult) {
  SimulatedInputOptions o;
  o.signal = SimulatedInputOptions::Signal::Tone;
  o.sample_rate = 48000;
  o.speed = 4;  // a running device, somewhat faster than life
  auto host = host_with(o);
  auto handle = start(nullptr, host);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->wait_for_frames(2400, kPatience));
  const auto first = handle->snapshot().samples;
  // Waiting for 2400 more frames than the first snapshot held guarantees the second is strictly
  // longer.
  ASSERT_TRUE(host->wait_for_frames(first.size() + 2400, kPatience));
  const auto second = handle->snapshot().samples;
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  ASSERT_GT(second.size(), first.size());
  ASSERT_GE(result->samples.size(), second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), result->samples.begin()));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
}

// The device disappears after 2400 of a possible million frames.
TEST(Capture, DeviceLossIsLoggedAndKeepsWhatWasCaptured) {
  auto o = stereo_frames(1'000'000);
  o.lose_after_frames = 2400;
  auto host = host_with(o);
  ::testing::internal::CaptureStderr();
  auto handle = start(nullptr, host);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->wait_for_frames(2400, kPatience));
  // The loss is reported on the device's thread; stopping waits for that thread.
  auto result = std::move(*handle).stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  // Exactly the frames delivered before the loss are kept.
  EXPECT_EQ(result->samples.size(), 2400u);
  EXPECT_NE(log.find("[tavlo-audio] stream error: the input device was disconnected\n"),
            std::string::npos) << log;
  // After the loss the host offers no input device to prefer.
  EXPECT_EQ(preferred_input_device(*host), nullptr);  // the device is gone
}

// No speed is set here, so the device runs in real time at 8 kHz; 160 frames are 20 ms.
TEST(Capture, DeviceLossOnDemandWhileRunningInRealTime) {
  SimulatedInputOptions o;
  o.signal = SimulatedInputOptions::Signal::Tone;
  o.sample_rate = 8000;
  auto host = host_with(o);
  ::testing::internal::CaptureStderr();
  auto handle = start(nullptr, host);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(host->wait_for_frames(160, kPatience));
  host->lose_device();
  const auto delivered = host->frames_delivered();
  auto result = std::move(*handle).stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  // Whatever arrived is kept, and nothing arrives after the loss (one buffer may be in flight).
  EXPECT_GE(result->samples.size(), 160u);
  // The 80-sample margin is 10 ms at 8 kHz, room for the one buffer that may be in flight.
  EXPECT_LE(result->samples.size(), delivered + 80);
  EXPECT_NE(log.find("[tavlo-audio] stream error: "), std::string::npos);
}

// Leaving the scope without calling `stop` must still close the stream.
TEST(Capture, DroppingTheHandleEndsTheCapture) {
  SimulatedInputOptions o;
  o.signal = SimulatedInputOptions::Signal::Silence;
  auto host = host_with(o);
  {
    auto handle = start(nullptr, host);
    ASSERT_TRUE(handle);
    EXPECT_EQ(host->open_streams(), 1);
  }
  EXPECT_EQ(host->open_streams(), 0);
}

// The callback runs on the device's thread, so the test guards its list with a mutex and wakes the
// waiting thread through the condition variable.
TEST(Capture, ReportsBarsFromTheDeviceThread) {
  SimulatedInputOptions o;
  o.signal = SimulatedInputOptions::Signal::Tone;
  o.amplitude = 0.5f;  // loud: the level clamps at 1
  o.sample_rate = 48000;
  auto host = host_with(o);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Bars> seen;
  auto handle = start(
      [&](const Bars& b) {
        std::lock_guard lock(mu);
        seen.push_back(b);
        cv.notify_all();
      },
      host);
  ASSERT_TRUE(handle);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return seen.size() >= 2; }));
  }
  auto result = std::move(*handle).stop();
  std::lock_guard lock(mu);
  // The six bars run oldest first: the first update puts the clamped level in the last slot, and
  // the second shifts it one place left.
  EXPECT_EQ(seen[0], (Bars{0, 0, 0, 0, 0, 1.0f}));
  EXPECT_EQ(seen[1], (Bars{0, 0, 0, 0, 1.0f, 1.0f}));
}

// `is_bluetooth_mic_active` reports the flag of whichever host it is given; a host with default
// options is not Bluetooth.
TEST(Capture, BluetoothFlagOfTheHostItOpens) {
  SimulatedInputOptions o;
  o.bluetooth = true;
  auto host = host_with(o);
  EXPECT_TRUE(is_bluetooth_mic_active(*host));
  auto handle = start(nullptr, host);
  ASSERT_TRUE(handle);
  EXPECT_EQ(host->open_streams(), 1);
  EXPECT_FALSE(is_bluetooth_mic_active(*host_with({})));
}

}  // namespace
}  // namespace tavlo::audio
