/*
 * Tests the crypto registries: the one-time data key, the set of locked store labels, and the set
 * of (label, reason) storage issues, including which issues count as retryable write failures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"

namespace tavlo::core::crypto {
namespace {

using ::testing::UnorderedElementsAre;

class Registry : public ::testing::Test {
 protected:
  // Each test runs inside its own ScopedCryptoState, so the keys, locks and issues it creates do
  // not reach other tests, and the key can be set afresh.
  ScopedCryptoState state_;
};

TEST_F(Registry, DataKeyIsUnsetThenSetOnce) {
  EXPECT_FALSE(current_key().has_value());
  const Key k = random_key();
  set_data_key(k);
  ASSERT_TRUE(current_key().has_value());
  EXPECT_EQ(*current_key(), k);
  // A second set_data_key stops the process. EXPECT_DEATH runs it in a child, so this process
  // still holds k afterwards.
  EXPECT_DEATH(set_data_key(random_key()), "data key initialized twice");
  EXPECT_EQ(*current_key(), k);
}

TEST_F(Registry, RandomKeysDiffer) { EXPECT_NE(random_key(), random_key()); }

TEST_F(Registry, LockSetIsExactAndIdempotent) {
  lock_store("tasks");
  lock_store("tasks");
  EXPECT_TRUE(is_locked("tasks"));
  // Lookups are exact, so a difference in case or a shorter prefix does not match.
  EXPECT_FALSE(is_locked("Tasks"));
  EXPECT_FALSE(is_locked("task"));
  unlock_store("tasks");
  EXPECT_FALSE(is_locked("tasks"));
  unlock_store("tasks");  // absent: no effect
  EXPECT_FALSE(is_locked("tasks"));
}

TEST_F(Registry, IssuePairsAreUniqueAndALabelMayHaveSeveral) {
  EXPECT_TRUE(storage_issues().empty());
  record_storage_issue("tasks", "write failed: storage full");
  record_storage_issue("tasks", "write failed: storage full");
  EXPECT_EQ(storage_issues().size(), 1u);
  record_storage_issue("tasks", "no encryption key available");
  EXPECT_THAT(storage_issues(),
              UnorderedElementsAre(StorageIssue{"tasks", "write failed: storage full"},
                                   StorageIssue{"tasks", "no encryption key available"}));
}

TEST_F(Registry, ClearingWriteIssuesKeepsOtherReasonsAndLabels) {
  record_storage_issue("tasks", "write failed: storage full");
  record_storage_issue("tasks", "encryption key unavailable — change not persisted");
  record_storage_issue("tasks", "ciphertext truncated");
  record_storage_issue("notes", "write failed: permission denied");
  // Only reasons beginning with "write failed:" are removed for this label, while
  // clear_storage_issues_for drops every reason for it. Other labels keep theirs in both cases.
  clear_write_issues_for("tasks");
  EXPECT_THAT(storage_issues(),
              UnorderedElementsAre(
                  StorageIssue{"tasks", "encryption key unavailable — change not persisted"},
                  StorageIssue{"tasks", "ciphertext truncated"},
                  StorageIssue{"notes", "write failed: permission denied"}));
  clear_storage_issues_for("tasks");
  EXPECT_THAT(storage_issues(),
              UnorderedElementsAre(StorageIssue{"notes", "write failed: permission denied"}));
}

TEST_F(Registry, RetryableWriteIssue) {
  struct Case {
    const char* reason;
    bool locked;
    bool retryable;
  };
  // Retryable means the reason starts with exactly "write failed:" (case-sensitive, nothing needed
  // after the colon) and the store is not locked. A lock overrides a matching reason.
  const Case cases[] = {
      {"write failed: storage full", false, true},
      {"write failed:", false, true},
      {"Write failed: storage full", false, false},
      {"encryption key unavailable — change not persisted", false, false},
      {"write failed: storage full", true, false},
  };
  for (const auto& c : cases) {
    // A fresh scope per case clears one case's issue and lock before the next case runs.
    ScopedCryptoState fresh;
    record_storage_issue("stats", c.reason);
    if (c.locked) lock_store("stats");
    EXPECT_EQ(has_retryable_write_issue("stats"), c.retryable) << c.reason << " locked=" << c.locked;
    EXPECT_FALSE(has_retryable_write_issue("tasks"));
  }
}

}  // namespace
}  // namespace tavlo::core::crypto
