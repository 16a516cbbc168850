/*
 * Tests the RecordingOpener fake. It records every open_target and open_app call in order, failed
 * ones included. By default it succeeds, and after fail_targets or fail_apps each kind returns its
 * own given OpenError until that kind is reset with std::nullopt.
 */
#include "platform/fake/recording_opener.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tavlo::platform::fake {
namespace {

using Call = RecordingOpener::Call;

TEST(RecordingOpenerTest, RecordsCallsInOrderAndAnswersEachKindAsTold) {
  RecordingOpener opener;
  const OpenError no_handler{OpenError::Kind::Failed, "no handler", 3};
  const OpenError no_app{OpenError::Kind::NotStarted, "no such application", 0};

  // Before any failure is set, both kinds of call succeed.
  EXPECT_TRUE(opener.open_target("https://example.com"));
  EXPECT_TRUE(opener.open_app("Files"));

  opener.fail_targets(no_handler);
  const auto target = opener.open_target("/tmp/a b.pdf");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), no_handler);
  EXPECT_TRUE(opener.open_app("Files"));  // each kind keeps its own answer

  opener.fail_apps(no_app);
  const auto app = opener.open_app("Nothing");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), no_app);

  opener.fail_targets(std::nullopt);
  EXPECT_TRUE(opener.open_target("mailto:a@b.c"));

  const std::vector<Call> want = {
      {Call::Kind::Target, "https://example.com"}, {Call::Kind::App, "Files"},
      {Call::Kind::Target, "/tmp/a b.pdf"},        {Call::Kind::App, "Files"},
      {Call::Kind::App, "Nothing"},                {Call::Kind::Target, "mailto:a@b.c"},
  };
  // The list includes the two calls that returned errors, in the order they were made.
  EXPECT_EQ(opener.calls(), want);
}

// The actions call it from threads of their own.
TEST(RecordingOpenerTest, KeepsEveryCallFromConcurrentCallers) {
  RecordingOpener opener;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&opener, t] {
      for (int i = 0; i < 100; ++i) {
        (void)opener.open_target(std::to_string(t));
        (void)opener.open_app(std::to_string(t));
      }
    });
  }
  for (auto& c : callers) c.join();

  // Row t counts the calls from caller t; column 0 counts targets and column 1 apps, indexed by
  // the bool converted to 0 or 1.
  int per_caller[4][2] = {};
  const auto calls = opener.calls();
  // Each caller passes its own index as the argument, so std::stoi recovers the caller.
  for (const Call& c : calls) ++per_caller[std::stoi(c.argument)][c.kind == Call::Kind::App];
  // 4 callers × 100 rounds × 2 calls = 800; a lost or duplicated call would change both this total
  // and a count below.
  EXPECT_EQ(calls.size(), 800u);
  for (const auto& counts : per_caller) {
    EXPECT_EQ(counts[0], 100);
    EXPECT_EQ(counts[1], 100);
  }
}

}  // namespace
}  // namespace tavlo::platform::fake
