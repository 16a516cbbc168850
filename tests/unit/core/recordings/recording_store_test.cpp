/*
 * Checks the recording store: item JSON, the reply object with its expiry time, age-based expiry,
 * restoring removed items, marking items encrypted, id allocation and the encrypted file round
 * trip. expire compares each item's created time with now and a maximum age, and returns the
 * removed items so a caller can restore them after a failed save. Neither expiry nor removal
 * touches lifetime_created or creation_log. A removed top id can be handed out again, and when the
 * maximum id is held next_id has none.
 */
#include "core/recordings/recording_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "tests/support/store_dir.h"

namespace tavlo::core::recordings {
namespace {

// Top of the unsigned range, used to probe saturation and id exhaustion.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Builds a Legacy item of 60 seconds whose file name comes from recording_file_name, which for
// created_ts 1000 gives recording-1000.wav.
RecordingItem item(std::uint64_t id, std::uint64_t created_ts) {
  return RecordingItem{id, created_ts, 60, recording_file_name(created_ts), StorageFormat::Legacy, std::nullopt};
}

// Collects ids in store order, so tests compare order as well as membership.
std::vector<std::uint64_t> ids(const std::vector<RecordingItem>& items) {
  std::vector<std::uint64_t> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(RecordingStoreRead, Table) {
  struct Case {
    const char* json;
    bool parses;
  };
  // duration_secs is required and must fit 32 bits, so 4294967295 parses and one more fails.
  // created_ts must be non-negative. storage_format accepts "EncryptedV1" or the object form
  // {"Legacy":null} but not lower-case names. transcript must be a string. Unknown top-level keys
  // are ignored.
  const Case cases[] = {
      {R"({"items":[{"id":1,"created_ts":5,"duration_secs":3,"file_name":"recording-5.wav"}]})", true},
      {R"({"items":[{"id":1,"created_ts":5,"file_name":"recording-5.wav"}]})", false},  // no duration
      {R"({"items":[{"id":1,"created_ts":5,"duration_secs":4294967295,"file_name":"f"}]})", true},
      {R"({"items":[{"id":1,"created_ts":5,"duration_secs":4294967296,"file_name":"f"}]})", false},
      {R"({"items":[{"id":1,"created_ts":-5,"duration_secs":3,"file_name":"f"}]})", false},
      {R"({"items":[{"id":1,"created_ts":5,"duration_secs":3,"file_name":"f","storage_format":"EncryptedV1"}]})", true},
      {R"({"items":[{"id":1,"created_ts":5,"duration_secs":3,"file_name":"f","storage_format":{"Legacy":null}}]})", true},
      {R"({"items":[{"id":1,"created_ts":5,"duration_secs":3,"file_name":"f","storage_format":"encryptedv1"}]})", false},
      {R"({"items":[{"id":1,"created_ts":5,"duration_secs":3,"file_name":"f","storage_format":"legacy"}]})", false},
      {R"({"items":[{"id":1,"created_ts":5,"duration_secs":3,"file_name":"f","transcript":3}]})", false},
      {R"({"lifetime_created":4,"creation_log":[1,2],"note":"x"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read<RecordingStore>(c.json).has_value(), c.parses) << c.json;

  // A missing storage_format reads as Legacy and a missing transcript as none, and writing the
  // item back spells out both.
  auto s = json::read<RecordingStore>(cases[0].json);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->items[0].storage_format, StorageFormat::Legacy);
  EXPECT_FALSE(s->items[0].transcript);
  EXPECT_EQ(json::compact(s->items[0].to_json()),
            R"({"id":1,"created_ts":5,"duration_secs":3,"file_name":"recording-5.wav","storage_format":"Legacy","transcript":null})");
}

TEST(RecordingStoreForm, ReplyObject) {
  RecordingItem r = item(2, 1'000);
  // expires_ts is created_ts plus the given age, 1000 + 86400 = 87400, or null without an age; the
  // reply object carries no storage_format.
  EXPECT_EQ(json::compact(r.to_reply_json(std::nullopt)),
            R"({"id":2,"created_ts":1000,"duration_secs":60,"file_name":"recording-1000.wav","expires_ts":null,"transcript":null})");
  r.transcript = "hola";
  r.storage_format = StorageFormat::EncryptedV1;
  EXPECT_EQ(json::compact(r.to_reply_json(86'400)),
            R"({"id":2,"created_ts":1000,"duration_secs":60,"file_name":"recording-1000.wav","expires_ts":87400,"transcript":"hola"})");
  // kMax - 5 plus 604800 would wrap, so expires_ts saturates at kMax instead.
  EXPECT_EQ(item(0, kMax - 5).to_reply_json(604'800)["expires_ts"], kMax);
}

TEST(RecordingStoreExpire, BoundaryAndOrder) {
  struct Case {
    const char* name;
    std::uint64_t now;
    std::optional<std::uint64_t> max_age;
    std::vector<std::uint64_t> kept;
    std::vector<std::uint64_t> removed;
  };
  // ids 0..3 created at 1000, 0, 5000, 1000
  const Case cases[] = {
      {"kept one second before", 11'799, 10'800, {0, 2, 3}, {1}},
      {"removed at equality", 11'800, 10'800, {2}, {0, 1, 3}},
      {"indefinite keeps even 1970", kMax, std::nullopt, {0, 1, 2, 3}, {}},
      {"everything old enough", 1'000'000, 86'400, {}, {0, 1, 2, 3}},
      {"zero age removes what is not in the future", 1'000, 0, {2}, {0, 1, 3}},
  };
  // An item goes once now minus created_ts reaches max_age. With age 10800, items created at 1000
  // are exactly that old at 11800 and go, but stay at 11799. The item created at 5000 stays in
  // every finite row but the last. Removed items come back in store order.
  for (const auto& c : cases) {
    RecordingStore s;
    s.items = {item(0, 1'000), item(1, 0), item(2, 5'000), item(3, 1'000)};
    s.lifetime_created = 4;
    s.creation_log = {1'000, 0, 5'000, 1'000};
    // Expiry leaves both counters as set.
    const auto removed = s.expire(c.now, c.max_age);
    EXPECT_EQ(ids(s.items), c.kept) << c.name;
    EXPECT_EQ(ids(removed), c.removed) << c.name;
    EXPECT_EQ(s.lifetime_created, 4u) << c.name;
    EXPECT_EQ(s.creation_log.size(), 4u) << c.name;
  }
}

// An item created near the top of the range must not wrap into looking old, so it is kept at an
// ordinary now with a week's age.
TEST(RecordingStoreExpire, NoWrapNearTheTop) {
  RecordingStore s;
  s.items = {item(0, kMax - 100)};
  EXPECT_TRUE(s.expire(1'800'000'000, 604'800).empty());
  EXPECT_EQ(s.items.size(), 1u);
}

TEST(RecordingStoreOps, FailedSaveRestoresBehindKeptItems) {
  RecordingStore s;
  // Expiry at 20000 with age 10800 removes the items created at 100 and 200; restore appends each
  // behind the items still kept, giving 1, 3, 0, 2 rather than the first order.
  s.items = {item(0, 100), item(1, 50'000), item(2, 200), item(3, 60'000)};
  auto removed = s.expire(20'000, 10'800);
  ASSERT_EQ(ids(removed), (std::vector<std::uint64_t>{0, 2}));
  for (auto& r : removed) s.restore(std::move(r));
  EXPECT_EQ(ids(s.items), (std::vector<std::uint64_t>{1, 3, 0, 2}));

  // remove returns the taken item, or nothing for an absent id, and restoring it also appends it
  // at the end.
  auto one = s.remove(3);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->id, 3u);
  EXPECT_FALSE(s.remove(3));
  s.restore(*one);
  EXPECT_EQ(ids(s.items), (std::vector<std::uint64_t>{1, 0, 2, 3}));
}

TEST(RecordingStoreOps, MarkEncryptedAddAndIds) {
  RecordingStore s;
  // add returns a reference to the new item, so fields such as transcript can be set in place; a
  // fresh store gives id 0, Legacy format and a file name built from the creation time.
  RecordingItem& first = s.add(1'700'000'000, 42);
  EXPECT_EQ(first, (RecordingItem{0, 1'700'000'000, 42, "recording-1700000000.wav", StorageFormat::Legacy, std::nullopt}));
  s.add(1'700'000'100, 7);
  EXPECT_EQ(s.lifetime_created, 2u);
  EXPECT_EQ(s.creation_log, (std::vector<std::uint64_t>{1'700'000'000, 1'700'000'100}));

  // mark_encrypted gives true for the Legacy item it switches and false for an item already marked
  // or an unknown id, leaving other items alone.
  EXPECT_TRUE(s.mark_encrypted(1));
  EXPECT_EQ(s.items[1].storage_format, StorageFormat::EncryptedV1);
  EXPECT_FALSE(s.mark_encrypted(1));
  EXPECT_FALSE(s.mark_encrypted(9));
  EXPECT_EQ(s.items[0].storage_format, StorageFormat::Legacy);

  ASSERT_TRUE(s.remove(1));
  EXPECT_EQ(s.lifetime_created, 2u);
  EXPECT_EQ(s.add(1'700'000'200, 1).id, 1u);  // the removed top id is given again

  // With kMax held next_id has nothing to give; with kMax - 1 held it gives kMax, the last id.
  RecordingStore top;
  top.items = {item(kMax, 1)};
  EXPECT_EQ(top.next_id(), std::nullopt);  // no id is left: the caller refuses the recording
  top.items.front().id = kMax - 1;
  EXPECT_EQ(top.next_id(), kMax);
}

class RecordingStoreFile : public test::StoreDirTest {};

TEST_F(RecordingStoreFile, RoundTripThroughTheEncryptedFile) {
  const auto path = dir_ / kFileName;

  RecordingStore s;
  s.add(1'000, 12);
  // The second item takes the largest 32-bit duration and a non-ASCII transcript, and item 1 is
  // then marked encrypted, so the round trip covers the widest value and both formats.
  s.add(2'000, 4'294'967'295u).transcript = "Buenos días";
  s.mark_encrypted(1);
  ASSERT_TRUE(s.save(path));
  const std::string bytes = read_bytes(path);
  // The plaintext under the "recordings" label is exactly the pretty JSON, with EncryptedV1
  // written as a plain string.
  auto plain = crypto::decrypt(*crypto::current_key(), "recordings", crypto::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(plain);
  const std::string text(plain->begin(), plain->end());
  EXPECT_EQ(text, json::pretty(s.to_json()));
  EXPECT_NE(text.find("\"storage_format\": \"EncryptedV1\""), std::string::npos);
  EXPECT_EQ(RecordingStore::load(path), s);

  // A legacy item without storage_format is written back as "Legacy".
  std::ofstream(path, std::ios::trunc) << R"({"items":[{"id":0,"created_ts":5,"duration_secs":3,"file_name":"recording-5.wav"}]})";
  // Plain JSON written over the encrypted file is still accepted by load, and a second load
  // returns an equal store.
  const RecordingStore legacy = RecordingStore::load(path);
  ASSERT_EQ(legacy.items.size(), 1u);
  EXPECT_EQ(legacy.items[0].storage_format, StorageFormat::Legacy);
  EXPECT_EQ(RecordingStore::load(path), legacy);
}

}  // namespace
}  // namespace tavlo::core::recordings
