/*
 * Pins siphash13 to the reference outputs and pins fingerprint to golden 16-hex-digit strings. Any
 * change to how a message and its frames are fed into the hash therefore shows up as a changed
 * value.
 */
#include "core/diagnostics/fingerprint.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tavlo::core::diagnostics {
namespace {

std::uint64_t sip_of_counting_bytes(std::uint64_t k0, std::uint64_t k1, std::size_t n) {
  std::vector<std::uint8_t> data(n);
  // Fills the bytes 0, 1, 2 up to n-1; every tested length stays below 256, so no byte wraps.
  std::iota(data.begin(), data.end(), 0);
  return siphash13(k0, k1, data.data(), data.size());
}

TEST(SipHash13, ReferenceVectors) {
  // The reference implementation's SipHash-1-3 outputs for inputs 00 01 02 ... of length n.
  struct Case {
    std::size_t n;
    std::uint64_t zero_key;  // both keys zero
    std::uint64_t counting_key;  // key bytes 00..0f
  };
  // Lengths 0, 1, 7, 8, 15, 16 and 17 straddle the 8-byte word boundaries where the tail handling
  // changes. A 0 in a column means there is no expected value for that key.
  const Case cases[] = {
      {0, 0xd1fba762150c532cULL, 0xabac0158050fc4dcULL},
      {1, 0x68a914128e01e473ULL, 0xc9f49bf37d57ca93ULL},
      {7, 0x2f098ab0c751325aULL, 0xd3927d989bb11140ULL},
      {8, 0xead411e67ebe2eeaULL, 0x369095118d299a8eULL},
      {15, 0xf30eb725bb91c9eaULL, 0xd320d86d2a519956ULL},
      {16, 0x8972188433a5c5b7ULL, 0},
      {17, 0x4883c49a2c009c1dULL, 0},
      {37, 0x422a9751192ff266ULL, 0},
      {63, 0, 0x9d199062b7bbb3a8ULL},
  };
  // These are the key bytes 00..0f read as two little-endian 64-bit words.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  for (const auto& c : cases) {
    if (c.zero_key) {
      EXPECT_EQ(sip_of_counting_bytes(0, 0, c.n), c.zero_key) << c.n;
    }
    if (c.counting_key) {
      EXPECT_EQ(sip_of_counting_bytes(k0, k1, c.n), c.counting_key) << c.n;
    }
  }
}

TEST(Fingerprint, GoldenValues) {
  struct Case {
    std::optional<std::string_view> message;
    std::vector<std::string> frames;
    const char* expected;
  };
  // Absent and empty messages hash alike, but moving text between the message and a frame changes
  // the result, so the two parts stay distinguishable in the hashed input.
  const Case cases[] = {
      {std::nullopt, {}, "30406ea523c53def"},
      {"", {}, "30406ea523c53def"},  // absent and empty alike
      {"boom", {}, "9e71e45216d9d8ed"},
      {"boom", {"tavlo::core::a"}, "81791145ef4a1d20"},
      {"boom", {"tavlo::core::a", "tavlo::app::b"}, "42992cdee383f2d6"},
      {"boo", {"m"}, "254446518ba071bb"},  // text moved into a frame
      {"called `Option::unwrap()` on a `None` value",
       {"tavlo::app::dictation::run", "tavlo::core::json::parse"},
       "ac687440e3f81c43"},
      {"héllo wörld", {}, "3963ee9a0aa3860c"},
      {"panic 2", {}, "066d884ba4300d2a"},  // leading zero kept
      {"xxxxxxxxxxxxxxxxxxxx", {"tavlo::core::a", "tavlo::core::a", "tavlo::core::a"}, "fdbd036a10c7595f"},
  };
  for (const auto& c : cases) {
    const std::string fp = fingerprint(c.message, c.frames);
    EXPECT_EQ(fp, c.expected) << (c.message ? *c.message : "(none)");
    ASSERT_EQ(fp.size(), 16u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavlo::core::diagnostics
