/*
 * Tests the simulated input backend and how an input host is chosen. parse_simulated_options reads
 * a comma-separated key=value text into SimulatedInputOptions, rejecting bad values and unknown
 * keys with a message, and a wav option fills in the samples, rate and channels from a file.
 * make_input_host picks a backend by name, and host_from_environment does the same from the
 * kInputEnvVar variable. A parsed host can be played through start to show that multichannel input
 * comes back mixed to mono.
 */
#include "audio/simulated_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/capture.h"
#include "audio/input.h"
#include "audio/wav_writer.h"
#include "temp_dir.h"

namespace tavlo::audio {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

TEST(SimulatedOptions, ParsesTheTextForm) {
  auto o = parse_simulated_options(
      "tone=220,amplitude=0.25,rate=44100,channels=2,format=I16,speed=0,buffer_ms=20,"
      "frames=1000,lose_after_frames=500,bluetooth=1");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->signal, SimulatedInputOptions::Signal::Tone);
  EXPECT_EQ(o->tone_hz, 220.0);
  EXPECT_EQ(o->amplitude, 0.25f);
  EXPECT_EQ(o->sample_rate, 44100u);
  EXPECT_EQ(o->channels, 2);
  EXPECT_EQ(o->sample_format, SampleFormat::I16);
  EXPECT_EQ(o->speed, 0.0);
  // buffer_ms is turned into frames at the given rate: 44,100 × 20 / 1000 = 882.
  EXPECT_EQ(o->buffer_frames, 882u);
  EXPECT_EQ(o->total_frames, 1000u);
  EXPECT_EQ(o->lose_after_frames, 500u);
  EXPECT_TRUE(o->bluetooth);

  // An empty text is valid: the signal defaults to silence and speed to 1.
  auto silent = parse_simulated_options("");
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->signal, SimulatedInputOptions::Signal::Silence);
  EXPECT_EQ(silent->speed, 1.0);
}

TEST(SimulatedOptions, RefusesBadValuesClearly) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error names the value or option that caused it, prefixed with "simulated input:".
  const Case cases[] = {
      {"tone=loud", "simulated input: bad value \"loud\" for tone"},
      {"format=S24", "simulated input: bad value \"S24\" for format"},
      {"rate=0", "simulated input: bad value \"0\" for rate"},
      {"channels=0", "simulated input: channels must be at least 1"},
      {"speed=-1", "simulated input: bad value \"-1\" for speed"},
      {"volume=3", "simulated input: unknown option \"volume\""},
  };
  for (const auto& c : cases) {
    auto o = parse_simulated_options(c.text);
    ASSERT_FALSE(o) << c.text;
    EXPECT_EQ(o.error(), c.error);
  }
  // A wav file that cannot be read fails the parse, and the error mentions its path.
  auto missing = parse_simulated_options("wav=/nonexistent/x.wav");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/nonexistent/x.wav"), std::string::npos) << missing.error();
}

TEST(SimulatedOptions, AWavFileBringsItsRateAndChannels) {
  TempDir dir;
  const auto path = dir / "in.wav";
  {
    // Two channels of 16-bit integers at 22,050 Hz; the four values below make two frames.
    auto w = open_wav_writer(path, WavSpec{2, 22050, 16, WavSampleKind::Int});
    ASSERT_TRUE(w);
    for (float v : {0.5f, 0.25f, -0.5f, -0.25f}) ASSERT_TRUE(w->write_sample(v));
  }
  auto o = parse_simulated_options("wav=" + path.string() + ",speed=0");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->signal, SimulatedInputOptions::Signal::Samples);
  EXPECT_EQ(o->sample_rate, 22050u);
  EXPECT_EQ(o->channels, 2);
  // samples counts values, not frames: 2 frames × 2 channels.
  EXPECT_EQ(o->samples.size(), 4u);

  auto clash = parse_simulated_options("wav=" + path.string() + ",rate=48000");
  ASSERT_FALSE(clash);
  // A rate given beside a wav file must match the file's own rate.
  EXPECT_NE(clash.error().find("has the rate 22050, not 48000"), std::string::npos);

  // Played through a capture, the file comes back mixed to mono.
  auto host = std::make_shared<SimulatedInputHost>(std::move(o).value());
  auto handle = start(nullptr, host);
  ASSERT_TRUE(handle) << handle.error();
  ASSERT_TRUE(host->wait_for_frames(2, 10s));
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->sample_rate, 22050u);
  ASSERT_EQ(result->samples.size(), 2u);
  // Each frame is averaged: (0.5 + 0.25) / 2 = 0.375 and (-0.5 - 0.25) / 2 = -0.375, within 16-bit
  // rounding.
  EXPECT_NEAR(result->samples[0], 0.375f, 1e-4);
  EXPECT_NEAR(result->samples[1], -0.375f, 1e-4);
}

TEST(InputHostChoice, TheEnvironmentOrAFactoryParameterChoosesTheBackend) {
  auto unknown = make_input_host("alsa");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "unknown audio input \"alsa\" (expected \"pulse\" or \"simulated[:options]\")");
  // Both "pulse" and the empty name are accepted.
  EXPECT_TRUE(make_input_host("pulse"));
  EXPECT_TRUE(make_input_host(""));

  auto simulated = make_input_host("simulated:bluetooth=1");
  ASSERT_TRUE(simulated);
  // Options after "simulated:" are parsed into the host, here making it report a Bluetooth
  // microphone.
  EXPECT_TRUE(is_bluetooth_mic_active(**simulated));

  ::setenv(kInputEnvVar, "simulated:bluetooth=1", 1);
  const auto chosen = host_from_environment();
  EXPECT_TRUE(is_bluetooth_mic_active(*chosen));
  // The environment variable alone decides the backend host_from_environment builds.
  EXPECT_NE(dynamic_cast<SimulatedInputHost*>(chosen.get()), nullptr);

  ::setenv(kInputEnvVar, "simulated:device=0", 1);
  const auto without_device = host_from_environment();
  // With device=0 there is no preferred device, and so no Bluetooth microphone either.
  EXPECT_EQ(preferred_input_device(*without_device), nullptr);
  EXPECT_FALSE(is_bluetooth_mic_active(*without_device));

  // A value that makes no sense is logged and leaves the process without a microphone.
  ::setenv(kInputEnvVar, "simulated:tone=x", 1);
  ::testing::internal::CaptureStderr();
  // host_from_environment still returns a host for a bad value, so the failure shows up only when
  // start finds no device.
  auto handle = start(nullptr, host_from_environment());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "no default input device");
  EXPECT_NE(log.find("[tavlo-audio] TAVLO_AUDIO_INPUT: simulated input: bad value"),
            std::string::npos) << log;
  ::unsetenv(kInputEnvVar);
}

}  // namespace
}  // namespace tavlo::audio
