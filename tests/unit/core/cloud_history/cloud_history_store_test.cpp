/*
 * Exercises CloudHistoryStore, a list of cloud answers with lifetime and per-month counters.
 * record assigns ids and counts each answer, history lists items newest-added first, and set_tag
 * and set_text store trimmed edits. remove and expire drop items without touching the counters,
 * while to_json, json::read, save and load move the whole store through JSON and a file. Several
 * tests write ids or timestamps directly to reach states that a damaged file could produce.
 */
#include "core/cloud_history/cloud_history_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "tests/support/store_dir.h"

namespace tavlo::core::cloud_history {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Fills every NewAnswer field so the stored-form tests can check each one; only the text varies
// between calls.
NewAnswer answer(std::string text) {
  NewAnswer a;
  a.provider = CloudProviderKind::Anthropic;
  a.instruction = "summarise this";
  a.text = std::move(text);
  a.model = "model-x";
  a.input_tokens = 12;
  a.output_tokens = 34;
  a.app = "com.example.mail";
  return a;
}

// Reduces items to their ids so that order checks can use ElementsAre.
std::vector<std::uint64_t> ids(const std::vector<CloudHistoryItem>& items) {
  std::vector<std::uint64_t> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(CloudHistory, HistoryIsNewestAddedFirst) {
  CloudHistoryStore s;
  // The timestamps are out of order on purpose: history follows insertion, not ts_unix, so ids 2,
  // 1, 0 come back, capped at the requested count.
  for (std::uint64_t ts : {300, 100, 200}) s.record(answer("a"), ts, 0);
  EXPECT_THAT(ids(s.history(2)), ElementsAre(2, 1));
  EXPECT_THAT(ids(s.history(10)), ElementsAre(2, 1, 0));
  EXPECT_THAT(s.history(0), IsEmpty());
}

TEST(CloudHistory, RecordTakesTheNextIdAndCountsForGood) {
  CloudHistoryStore s;
  const CloudHistoryItem* first = s.record(answer("one"), 1'000, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, 0u);
  EXPECT_EQ(first->tag, std::nullopt);
  EXPECT_EQ(first->app, "com.example.mail");
  s.record(answer("two"), 1'001, 0);
  // With an id forced to 7, the next record gets 8, so a new id is one past the largest id
  // present, not a running counter.
  s.items[1].id = 7;
  EXPECT_EQ(s.record(answer("three"), 1'002, 0)->id, 8u);
  ASSERT_TRUE(s.remove(8));
  // Once 8 is removed, the largest id left is 7, so 8 is handed out again.
  EXPECT_EQ(s.record(answer("again"), 1'003, 0)->id, 8u);  // the newest id is given again

  s.clear();
  EXPECT_THAT(s.items, IsEmpty());
  // clear empties the items, so ids restart at 0, but the counters below still include all five
  // records. Timestamps near 1000 seconds fall in 1970-01.
  EXPECT_EQ(s.record(answer("after clear"), 1'004, 0)->id, 0u);
  EXPECT_EQ(s.lifetime_actions, 5u);
  EXPECT_THAT(s.actions_by_month, ElementsAre(Pair("1970-01", 5u)));

  // An id at the top of the range (a damaged file) leaves no id: the answer is not recorded
  // (nor counted) rather than wrap to 0 or share the top id with the item that has it.
  s.items[0].id = std::numeric_limits<std::uint64_t>::max() - 1;
  // max-1 plus one gives exactly the top id, so this record still succeeds and the next one has
  // nowhere to go.
  EXPECT_EQ(s.record(answer("the last id"), 1'005, 0)->id, std::numeric_limits<std::uint64_t>::max());
  // The full copy lets the refused record be checked against every field, counters included.
  const CloudHistoryStore before = s;
  EXPECT_EQ(s.record(answer("no id left"), 1'006, 0), nullptr);
  EXPECT_EQ(s, before);
}

TEST(CloudHistory, MonthKeyFollowsTheReportedOffset) {
  // 2024-01-31 23:30 UTC.
  constexpr std::uint64_t kLateJanuary = 1'706'743'800;
  const struct {
    std::int32_t offset;
    const char* key;
  } cases[] = {{0, "2024-01"}, {60, "2024-01"}, {-60, "2024-02"}, {-29, "2024-01"}, {-30, "2024-02"}};
  for (const auto& c : cases) {
    CloudHistoryStore s;
    s.record(answer("x"), kLateJanuary, c.offset);
    EXPECT_THAT(s.actions_by_month, ElementsAre(Pair(c.key, 1u))) << c.offset;
  }
  CloudHistoryStore s;
  s.record(answer("x"), kLateJanuary, -60);
  s.record(answer("y"), kLateJanuary, 0);
  s.record(answer("z"), 0, 0);
  s.record(answer("w"), kLateJanuary + 1, -60);
  // Two records land in 2024-02, and the month keys come out in sorted order.
  EXPECT_EQ(json::compact(s.to_json()["actions_by_month"]),
            R"({"1970-01":1,"2024-01":1,"2024-02":2})");
}

TEST(CloudHistory, SetTagAndText) {
  CloudHistoryStore s;
  s.record(answer("original"), 1, 0);
  // set_tag trims the tag, and a blank tag or nullopt clears it. It returns true for any existing
  // id, even when nothing changes, and false only for a missing id.
  EXPECT_TRUE(s.set_tag(0, "  work \n"));
  EXPECT_EQ(s.items[0].tag, "work");
  EXPECT_TRUE(s.set_tag(0, "   "));
  EXPECT_EQ(s.items[0].tag, std::nullopt);
  s.items[0].tag = "x";
  EXPECT_TRUE(s.set_tag(0, std::nullopt));
  EXPECT_EQ(s.items[0].tag, std::nullopt);
  EXPECT_TRUE(s.set_tag(0, std::nullopt));  // nothing to clear: still the item exists
  EXPECT_FALSE(s.set_tag(5, "work"));

  // set_text refuses text that is blank after trimming, including U+3000, and leaves the old text
  // in place; otherwise it stores the trimmed text.
  EXPECT_FALSE(s.set_text(0, " \u3000 "));
  EXPECT_EQ(s.items[0].text, "original");
  EXPECT_TRUE(s.set_text(0, "  edited answer\n"));
  EXPECT_EQ(s.items[0].text, "edited answer");
  EXPECT_FALSE(s.set_text(1, "edited"));
}

TEST(CloudHistory, RemoveKeepsOrderAndCounters) {
  CloudHistoryStore s;
  for (int i = 0; i < 4; ++i) s.record(answer("a"), 10, 0);
  // remove returns the removed item, and a second remove of the same id yields nothing.
  const auto removed = s.remove(1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, 1u);
  EXPECT_FALSE(s.remove(1));
  EXPECT_THAT(ids(s.items), ElementsAre(0, 2, 3));
  EXPECT_EQ(s.lifetime_actions, 4u);
}

TEST(CloudHistory, ExpiryAtExactlyTheMaximumAge) {
  // kMonth is 30 days of seconds.
  constexpr std::uint64_t kMonth = 2'592'000;
  CloudHistoryStore s;
  s.record(answer("old"), 100, 0);
  s.record(answer("new"), 200, 0);
  s.record(answer("older"), 50, 0);
  CloudHistoryStore copy = s;

  EXPECT_THAT(s.expire(1'000'000'000, std::nullopt), IsEmpty());
  EXPECT_EQ(s, copy);
  // An item expires once ts_unix plus the age is at or below now. Item 2 (ts 50) goes at
  // 100+kMonth-1, while item 0 (ts 100) waits until exactly 100+kMonth. A nullopt age removes
  // nothing.
  EXPECT_THAT(s.expire(100 + kMonth - 1, kMonth), ElementsAre(::testing::Field(&CloudHistoryItem::id, 2)));
  EXPECT_THAT(ids(s.items), ElementsAre(0, 1));
  EXPECT_THAT(s.expire(100 + kMonth - 1, kMonth), IsEmpty());
  EXPECT_THAT(ids(s.expire(100 + kMonth, kMonth)), ElementsAre(0));
  EXPECT_THAT(ids(s.items), ElementsAre(1));
  // An age that would overflow the sum never expires anything.
  s.items[0].ts_unix = UINT64_MAX - 5;
  EXPECT_THAT(s.expire(UINT64_MAX, 100), IsEmpty());
  // With age 0 at the top timestamp, every item expires, and the items are returned in stored
  // order.
  EXPECT_THAT(ids(copy.expire(UINT64_MAX, 0)), ElementsAre(0, 1, 2));
  EXPECT_EQ(s.lifetime_actions, 3u);
}

TEST(CloudHistoryJson, StoredAndReplyForm) {
  CloudHistoryStore s;
  NewAnswer a = answer("answer");
  a.provider = CloudProviderKind::OpenAi;
  a.truncated = true;
  a.app.reset();
  // The provider is written in its snake-case name, and absent app and tag are still written, as
  // null.
  s.record(std::move(a), 1'706'743'800, 0);
  EXPECT_EQ(json::compact(s.items[0].to_json()),
            R"({"id":0,"ts_unix":1706743800,"provider":"open_ai","instruction":"summarise this",)"
            R"("text":"answer","model":"model-x","input_tokens":12,"output_tokens":34,)"
            R"("truncated":true,"app":null,"tag":null})");
  EXPECT_EQ(json::compact(CloudHistoryStore{}.to_json()),
            R"({"items":[],"lifetime_actions":0,"actions_by_month":{}})");
  // The pretty output reads back equal to the store, so reading does not depend on compact
  // spacing.
  auto back = json::read<CloudHistoryStore>(json::pretty(s.to_json()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(CloudHistoryJson, StrictReading) {
  const std::string item =
      R"("id":1,"ts_unix":2,"provider":"gemini","instruction":"i","text":"t","model":"m",)"
      R"("input_tokens":3,"output_tokens":4)";
  // app, tag and lifetime_actions may be missing and then take their defaults. Month keys are not
  // checked for shape.
  auto ok = json::read<CloudHistoryStore>(R"({"items":[{)" + item + R"(,"truncated":false}],)"
                                          R"("actions_by_month":{"not a month":2}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->items[0].app, std::nullopt);
  EXPECT_EQ(ok->items[0].tag, std::nullopt);
  EXPECT_EQ(ok->lifetime_actions, 0u);
  EXPECT_THAT(ok->actions_by_month, ElementsAre(Pair("not a month", 2u)));
  EXPECT_TRUE(json::read<CloudHistoryStore>("{}"));

  // The rejections cover a missing truncated or model, a repeated provider key, a negative month
  // count, an array for the month map, the provider spelled without its underscore, and a token
  // count of 2^32, one past the 32-bit range.
  const std::string bad[] = {
      R"({"items":[{)" + item + R"(}]})",  // no truncated
      R"({"items":[{"id":1,"ts_unix":2,"provider":"gemini","instruction":"i","text":"t",)"
      R"("input_tokens":3,"output_tokens":4,"truncated":false}]})",  // no model
      R"({"items":[{)" + item + R"(,"truncated":false,"provider":"gemini"}]})",
      R"({"items":[{)" + item + R"(,"truncated":false}],"actions_by_month":{"2024-01":-1}})",
      R"({"items":[{)" + item + R"(,"truncated":false}],"actions_by_month":[]})",
      R"({"items":[{"id":1,"ts_unix":2,"provider":"openai","instruction":"i","text":"t","model":"m",)"
      R"("input_tokens":3,"output_tokens":4,"truncated":false}]})",
      R"({"items":[{"id":1,"ts_unix":2,"provider":"gemini","instruction":"i","text":"t","model":"m",)"
      R"("input_tokens":4294967296,"output_tokens":4,"truncated":false}]})",
  };
  for (const auto& b : bad) EXPECT_FALSE(json::read<CloudHistoryStore>(b)) << b;
}

// Gives each test its own directory with file, write_text and read_bytes helpers.
class CloudHistoryFile : public test::StoreDirTest {};

TEST_F(CloudHistoryFile, RoundTripAndUnparsableLoadsEmpty) {
  CloudHistoryStore s;
  s.record(answer("kept"), 1'706'743'800, 0);
  s.set_tag(0, "Work");
  ASSERT_TRUE(s.save(file("cloud_history.json")));
  EXPECT_EQ(CloudHistoryStore::load(file("cloud_history.json")), s);

  // An item with only an id fails strict reading, and load answers with an empty store rather than
  // an error.
  write_text(file("plain.json"), R"({"items":[{"id":0}],"lifetime_actions":3})");
  EXPECT_EQ(CloudHistoryStore::load(file("plain.json")), CloudHistoryStore{});
}

}  // namespace
}  // namespace tavlo::core::cloud_history
