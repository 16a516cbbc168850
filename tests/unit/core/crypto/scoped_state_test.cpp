#include "core/crypto/scoped_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"

namespace tavlo::core::crypto {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each level of nesting holds values of its own: a key filled with the level's number, and a
// locked label and an issue named after it.
Key key_of(int level) {
  Key k;
  k.fill(static_cast<std::uint8_t>(level));
  return k;
}
std::string label_of(int level) { return "store" + std::to_string(level); }

void fill(int level) {
  set_data_key(key_of(level));
  lock_store(label_of(level));
  record_storage_issue(label_of(level), "write failed: level " + std::to_string(level));
}

void expect_empty(int levels) {
  EXPECT_FALSE(current_key().has_value());
  for (int l = 0; l <= levels; ++l) EXPECT_FALSE(is_locked(label_of(l))) << l;
  EXPECT_THAT(storage_issues(), IsEmpty());
}

void expect_level(int level, int levels) {
  ASSERT_TRUE(current_key().has_value()) << level;
  EXPECT_EQ(*current_key(), key_of(level));
  for (int l = 0; l <= levels; ++l) EXPECT_EQ(is_locked(label_of(l)), l == level) << l;
  EXPECT_THAT(storage_issues(),
              ElementsAre(StorageIssue{label_of(level), "write failed: level " + std::to_string(level)}));
}

// Opens a scope at `level`, fills it, opens the next one inside, and checks on the way out that
// each end brings back exactly what the enclosing scope held.
void nest(int level, int deepest) {
  ScopedCryptoState scope;
  expect_empty(deepest);
  fill(level);  // a second set_data_key in the process, but the first in this scope
  if (level < deepest) nest(level + 1, deepest);
  expect_level(level, deepest);
}

TEST(ScopedCryptoState, NestedScopesStartEmptyAndRestoreInOrder) {
  ScopedCryptoState outer;
  fill(0);
  nest(1, 3);
  expect_level(0, 3);
}

TEST(ScopedCryptoState, ScopesLeaveTheProcessCellsAsTheyWere) {
  // In a child process, so that the process's own key stays unset for every other test.
  EXPECT_EXIT(
      {
        fill(0);
        nest(1, 2);
        expect_level(0, 2);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ScopedCryptoState, ReusedCellsStartEmpty) {
  ScopedCryptoState outer;
  for (int round = 1; round <= 3; ++round) {
    ScopedCryptoState scope;
    expect_empty(3);
    fill(round);
  }
  expect_empty(3);
}

TEST(ScopedCryptoStateDeathTest, EndingOutOfOrderStops) {
  EXPECT_DEATH(
      {
        auto* first = new ScopedCryptoState;
        new ScopedCryptoState;
        delete first;
      },
      "scoped state ended out of order");
}

TEST(ScopedCryptoState, ReadersDuringSwapsKeepWorking) {
  // Outside the rule, but it must not bring the process down: readers keep using whatever
  // cells they found while scopes come and go under them.
  ScopedCryptoState outer;
  fill(0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&stop] {
      while (!stop.load()) {
        (void)current_key();
        (void)is_locked(label_of(1));
        (void)storage_issues();
        (void)has_retryable_write_issue(label_of(1));
        record_storage_issue("reader", "read during a swap");
      }
    });
  for (int i = 0; i < 500; ++i) {
    ScopedCryptoState scope;
    lock_store(label_of(1));
    record_storage_issue(label_of(1), "write failed: busy");
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(*current_key(), key_of(0));
  EXPECT_TRUE(is_locked(label_of(0)));
  EXPECT_FALSE(is_locked(label_of(1)));
}

}  // namespace
}  // namespace tavlo::core::crypto
