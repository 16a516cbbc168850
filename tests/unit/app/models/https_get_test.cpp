/*
 * Checks two parts of the HTTPS fetcher that need no server: parsing a Content-Length value, and
 * refusing a URL that is not https before any callback runs.
 */
#include "app/models/https_get.h"

#include <gtest/gtest.h>

namespace {

using tavlo::app::models::parse_content_length;

TEST(ContentLength, DigitsWithAnOptionalPlusAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // Only decimal digits with at most one leading plus are accepted, up to the uint64 maximum
  // 18446744073709551615; one more than that, a minus, spaces, a hex prefix, a bare plus, two
  // pluses or empty text all give nullopt.
  const Case cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+42", 42},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
}

TEST(HttpsGet, PlainHttpIsRefused) {
  tavlo::app::models::HttpsGet request;
  request.url = "http://127.0.0.1:9/model.bin";
  bool started = false;
  auto st = tavlo::app::models::https_get(
      request, {[&](const auto&) -> tavlo::core::Status {
                  started = true;
                  return {};
                },
                nullptr});
  // started stays false because the scheme is refused before the first callback could be called.
  ASSERT_FALSE(st);
  EXPECT_FALSE(started);
  EXPECT_NE(st.error().find("http"), std::string::npos) << st.error();
}

}  // namespace
