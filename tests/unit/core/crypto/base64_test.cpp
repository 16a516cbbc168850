/*
 * Checks base64_encode and base64_decode against the standard alphabet vectors, and checks that
 * decoding refuses every non-canonical form; a failed decode gives a result that tests false.
 */
#include "core/crypto/base64.h"

#include <gtest/gtest.h>

namespace tavlo::core::crypto {
namespace {

TEST(Base64, RoundTripsTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const Bytes b(plain.begin(), plain.end());
    EXPECT_EQ(base64_encode(b), encoded);
    auto d = base64_decode(encoded);
    ASSERT_TRUE(d) << encoded;
    EXPECT_EQ(*d, b);
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // 256 bytes is not a multiple of 3, so this buffer also ends in a padded final group.
  EXPECT_EQ(*base64_decode(base64_encode(all)), all);
}

TEST(Base64, RefusesAnythingButCanonicalStandardBase64) {
  // The cases refused here are missing or extra padding, nonzero leftover bits (Zh==, Zm9=),
  // whitespace, URL-safe characters, and padding before or between data.
  for (std::string_view bad : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n",
                               "Zm-v", "Zm_v", "=Zm9", "Zg==Zg==", "Zm9v===="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavlo::core::crypto
