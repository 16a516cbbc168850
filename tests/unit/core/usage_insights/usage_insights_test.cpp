/*
 * Tests the usage-insights month logic and its stored state: which calendar month was last closed
 * at a given time and time-zone offset, the "YYYY-MM" key, how strictly the state's JSON is read,
 * and the encrypted file that save and load use. The file tests run in a store directory from
 * test::StoreDirTest and check the bytes on disk as well as the loaded value.
 */
#include "core/usage_insights/usage_insights.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "tests/support/store_dir.h"

namespace tavlo::core::usage_insights {
namespace {

// The offset is in minutes and positive means behind UTC, so local time is now minus offset × 60
// seconds. For example, at 2025-03-01 03:00 UTC with offset 300, local time is 22:00 on February
// 28, so the last closed month is January.
TEST(UsageInsightsMonths, PreviousClosedMonthWithOffsets) {
  struct Case {
    const char* name;
    std::int64_t now;
    std::int32_t offset;
    YearMonth expected;
  };
  const Case cases[] = {
      {"2025-01-01 00:30 UTC", 1'735'691'400, 0, {2024, 12}},
      {"2025-03-01 03:00 UTC, five hours behind: still February", 1'740'798'000, 300, {2025, 1}},
      {"2025-03-01 03:00 UTC at UTC", 1'740'798'000, 0, {2025, 2}},
      {"2025-02-28 23:30 UTC, an hour ahead: already March", 1'740'785'400, -60, {2025, 2}},
      {"2025-02-28 23:30 UTC at UTC", 1'740'785'400, 0, {2025, 1}},
      {"2024-03-01 01:59 UTC, two hours behind: leap day", 1'709'258'340, 120, {2024, 1}},
      {"2025-01-01 00:00 UTC, a minute behind", 1'735'689'600, 1, {2024, 11}},
      {"2024-12-31 23:59:59 UTC, a minute ahead", 1'735'689'599, -1, {2024, 12}},
      {"1969-12-15 12:00 UTC", -1'425'600, 0, {1969, 11}},
      {"the epoch", 0, 0, {1969, 12}},
      {"the epoch, a minute behind", 0, 1, {1969, 11}},
  };
  // Every row is checked against the local month before its own, so a time just before midnight
  // UTC can land in a different month once the offset is applied.
  for (const auto& c : cases) EXPECT_EQ(previous_closed_month(c.now, c.offset), c.expected) << c.name;

  // Absurd times neither crash nor wrap the year.
  const auto far = previous_closed_month(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::min());
  // At the extremes the year saturates at the int32 limits instead of overflowing.
  EXPECT_EQ(far.year, std::numeric_limits<std::int32_t>::max());
  const auto early = previous_closed_month(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(early.year, std::numeric_limits<std::int32_t>::min());
}

// The year is zero-padded to at least four digits and printed in full beyond that, and the month
// always has two digits.
TEST(UsageInsightsMonths, MonthKey) {
  EXPECT_EQ(month_key(2024, 12), "2024-12");
  EXPECT_EQ(month_key(2025, 3), "2025-03");
  EXPECT_EQ(month_key(999, 1), "0999-01");
  EXPECT_EQ(month_key(12345, 10), "12345-10");
  const auto prev = previous_closed_month(1'735'691'400, 0);
  EXPECT_EQ(month_key(prev.year, prev.month), "2024-12");
}

// The reader accepts a null or missing month, unknown fields and trailing white space. It rejects
// a numeric month, a duplicated key, text after the object and a top-level array.
TEST(UsageInsightsState, ReadForms) {
  struct Case {
    const char* json;
    bool parses;
    std::optional<std::string> month;
  };
  const Case cases[] = {
      {R"({"last_sent_month":null})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {"{\"last_sent_month\":\"2025-11\",\"sent_at\":5}\n  ", true, "2025-11"},
      {R"({"last_sent_month":202511})", false, std::nullopt},
      {R"({"last_sent_month":"2025-10","last_sent_month":"2025-11"})", false, std::nullopt},
      {R"({"last_sent_month":"2025-11"} x)", false, std::nullopt},
      {R"(["2025-11"])", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = json::read<UsageInsightsState>(c.json);
    ASSERT_EQ(r.has_value(), c.parses) << c.json;
    if (r) {
      EXPECT_EQ(r->last_sent_month, c.month) << c.json;
    }
  }
  // A default state writes its month as an explicit null, pretty-printed with a two-space indent.
  EXPECT_EQ(json::pretty(UsageInsightsState{}.to_json()), "{\n  \"last_sent_month\": null\n}");
}

class UsageInsightsFile : public test::StoreDirTest {};

TEST_F(UsageInsightsFile, RoundTripThroughTheEncryptedFile) {
  const auto path = dir_ / kFileName;
  const UsageInsightsState s{"2025-11"};
  ASSERT_TRUE(s.save(path));
  const std::string bytes = read_bytes(path);
  // The saved file is the container encryption of the pretty JSON, opened with the current key and
  // the label "usage_insights".
  auto plain = crypto::decrypt(*crypto::current_key(), "usage_insights", crypto::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "{\n  \"last_sent_month\": \"2025-11\"\n}");
  EXPECT_EQ(UsageInsightsState::load(path), s);
}

TEST_F(UsageInsightsFile, LegacyAndWrongTypedFiles) {
  const auto path = dir_ / kFileName;
  // A plain JSON file with an extra field still loads. The load rewrites it in the encrypted
  // container, whose bytes begin with "TVE", and the rewritten file loads to the same month.
  std::ofstream(path) << R"({"last_sent_month":"2025-10","legacy_field":true})";
  EXPECT_EQ(UsageInsightsState::load(path).last_sent_month, "2025-10");
  EXPECT_EQ(read_bytes(path).substr(0, 3), "TVE");  // saved again, encrypted
  EXPECT_EQ(UsageInsightsState::load(path).last_sent_month, "2025-10");

  std::ofstream(path, std::ios::trunc) << R"({"last_sent_month":202510})";
  // A month of the wrong type loads as the default state rather than failing, so no month counts
  // as already sent.
  EXPECT_EQ(UsageInsightsState::load(path), UsageInsightsState{});  // the month is reported again
}

}  // namespace
}  // namespace tavlo::core::usage_insights
