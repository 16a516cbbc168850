#include "audio/resample.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tavlo::audio {
namespace {

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST(ResampleTo16k, OutputLengths) {
  struct Case {
    std::size_t n;
    std::uint32_t rate;
    std::size_t expected;
  };
  const Case cases[] = {
      {48000, 48000, 16000},
      {3, 44100, 1},  // 3 x 0.3628 = 1.088
      {44100, 44100, 16000},
      {1, 8000, 2},
      {5, 32000, 3},  // 2.5 rounds away from zero
      {0, 48000, 0},
      {7, 16000, 7},
      {7, 0, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resample_to_16k(ramp(c.n), c.rate).size(), c.expected) << c.n << " @ " << c.rate;
  }
}

TEST(ResampleTo16k, SixteenKilohertzAndZeroComeBackUnchanged) {
  const std::vector<float> in = {0.5f, -0.25f, 0.125f};
  EXPECT_EQ(resample_to_16k(in, 16000), in);
  EXPECT_EQ(resample_to_16k(in, 0), in);
}

TEST(ResampleTo16k, InterpolatesLinearlyAndHoldsTheLastSample) {
  // 8 kHz doubles: every second output lies halfway, the last ones repeat the final input.
  EXPECT_EQ(resample_to_16k(std::vector<float>{0, 1, 2, 3}, 8000),
            (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}));
  EXPECT_EQ(resample_to_16k(std::vector<float>{0.75f}, 8000), (std::vector<float>{0.75f, 0.75f}));
  // 48 kHz keeps every third sample.
  EXPECT_EQ(resample_to_16k(ramp(9), 48000), (std::vector<float>{0, 3, 6}));
  // 44.1 kHz: 3 samples give the first one back.
  EXPECT_EQ(resample_to_16k(std::vector<float>{0.3f, 0.9f, -0.9f}, 44100),
            (std::vector<float>{0.3f}));
}

TEST(ResampleTo16k, FortyFourPointOneInterpolatesBetweenNeighbours) {
  // Positions i x 2.75625 on a ramp read back as the positions themselves.
  const auto out = resample_to_16k(ramp(441), 44100);
  ASSERT_EQ(out.size(), 160u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[1], 2.75625f, 1e-5);
  EXPECT_NEAR(out[100], 275.625f, 1e-4);
  EXPECT_NEAR(out[159], 438.24375f, 1e-4);
}

}  // namespace
}  // namespace tavlo::audio
