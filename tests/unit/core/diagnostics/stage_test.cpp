/*
 * Tests the current stage and feature, and the StageGuard that sets and later restores them. It
 * also tests the bounded breadcrumb ring and ScopedDiagnosticsState, which gives a scope its own
 * stage and breadcrumbs and puts the enclosing ones back when the scope ends. Entering a guard
 * records a breadcrumb of the form feature:stage_name.
 */
#include "core/diagnostics/stage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "core/diagnostics/crash_kind.h"

namespace tavlo::core::diagnostics {
namespace {

class Diagnostics : public ::testing::Test {
 protected:
  // Every fixture test runs inside its own state, so breadcrumbs start empty and the stage starts
  // Idle.
  ScopedDiagnosticsState state_;
};

TEST_F(Diagnostics, NestedGuardsRestoreInTurn) {
  EXPECT_EQ(current_stage(), Stage::Idle);
  {
    auto outer = StageGuard::enter(Stage::Cleaning, "cleanup");
    EXPECT_EQ(current_stage(), Stage::Cleaning);
    EXPECT_EQ(current_feature(), "cleanup");
    {
      auto inner = StageGuard::enter(Stage::RunningTransform, "transform:Bullets");
      EXPECT_EQ(current_stage(), Stage::RunningTransform);
      EXPECT_EQ(current_feature(), "transform:Bullets");
    }
    EXPECT_EQ(current_stage(), Stage::Cleaning);
    EXPECT_EQ(current_feature(), "cleanup");
  }
  EXPECT_EQ(current_stage(), Stage::Idle);
  EXPECT_EQ(current_feature(), "");
  // Only entering a guard leaves a breadcrumb; restoring on exit adds none.
  EXPECT_EQ(breadcrumbs(),
            (std::vector<std::string>{"cleanup:cleaning", "transform:Bullets:running_transform"}));
}

TEST_F(Diagnostics, GuardRestoresWhatWasCurrentAtItsEntry) {
  std::optional<StageGuard> first, second;
  first.emplace(StageGuard::enter(Stage::Cleaning, "cleanup"));
  second.emplace(StageGuard::enter(Stage::Transcribing, "other"));
  // A guard restores the stage and feature it saw when entered, not whatever sits below it now. So
  // ending first drops back to Idle here, and ending second then brings back Cleaning.
  first.reset();  // ends out of order: back to what preceded it
  EXPECT_EQ(current_stage(), Stage::Idle);
  EXPECT_EQ(current_feature(), "");
  second.reset();
  EXPECT_EQ(current_stage(), Stage::Cleaning);
  EXPECT_EQ(current_feature(), "cleanup");
}

TEST_F(Diagnostics, MovedGuardRestoresOnce) {
  {
    auto g = StageGuard::enter(Stage::Cleaning, "cleanup");
    // The moved-from guard must not restore on its own destruction; only moved restores, and only
    // once.
    StageGuard moved(std::move(g));
    EXPECT_EQ(current_stage(), Stage::Cleaning);
  }
  EXPECT_EQ(current_stage(), Stage::Idle);
}

TEST_F(Diagnostics, StageNamesAndUnknownBytes) {
  const std::pair<Stage, const char*> names[] = {
      {Stage::Idle, "idle"},
      {Stage::Transcribing, "transcribing"},
      {Stage::Cleaning, "cleaning"},
      {Stage::RunningTransform, "running_transform"},
      {Stage::ComposingEmail, "composing_email"},
      {Stage::SendingEmail, "sending_email"},
      {Stage::StagingCard, "staging_card"},
  };
  for (const auto& [stage, name] : names) {
    EXPECT_EQ(stage_name(stage), name);
    set_stage_byte_for_tests(static_cast<std::uint8_t>(stage));
    EXPECT_EQ(current_stage(), stage);
  }
  // Bytes outside the seven known stages read back as Idle.
  for (std::uint8_t b : {7, 8, 255}) {
    set_stage_byte_for_tests(b);
    EXPECT_EQ(current_stage(), Stage::Idle) << int(b);
  }
  EXPECT_EQ(json::to_json(CrashKind::Panic), "panic");
  EXPECT_EQ(json::to_json(CrashKind::WorkerExit), "worker_exit");
}

TEST_F(Diagnostics, BreadcrumbRingKeepsTheLastTwenty) {
  EXPECT_TRUE(breadcrumbs().empty());
  // Writing 21 crumbs into a ring of 20 drops b1, the oldest.
  for (int i = 1; i <= 21; ++i) record_breadcrumb("b" + std::to_string(i));
  const auto crumbs = breadcrumbs();
  ASSERT_EQ(crumbs.size(), 20u);
  EXPECT_EQ(crumbs.front(), "b2");
  EXPECT_EQ(crumbs.back(), "b21");
}

TEST_F(Diagnostics, ConcurrentRecordingStaysBounded) {
  std::vector<std::thread> threads;
  // 4 threads × 500 rounds × 2 crumbs (the guard's and the explicit one) give 4000 records under
  // contention, yet the ring still holds exactly 20.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        auto g = StageGuard::enter(Stage::Cleaning, "t" + std::to_string(t));
        record_breadcrumb("x");
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(breadcrumbs().size(), 20u);
}

// Each level of nesting enters a stage and leaves a breadcrumb of its own; the stage is still
// entered when the next level opens inside it.
void nest_diagnostics(int level, int deepest) {
  ScopedDiagnosticsState scope;
  EXPECT_EQ(current_stage(), Stage::Idle);
  EXPECT_EQ(current_feature(), "");
  EXPECT_TRUE(breadcrumbs().empty());
  const std::string feature = "level" + std::to_string(level);
  // The guard is declared after the scope, so it is destroyed first and restores within this level
  // before the scope hands back the enclosing state.
  auto guard = StageGuard::enter(Stage::Cleaning, feature);
  record_breadcrumb(feature);
  if (level < deepest) nest_diagnostics(level + 1, deepest);
  EXPECT_EQ(current_stage(), Stage::Cleaning);
  EXPECT_EQ(current_feature(), feature);
  // Only this level's two crumbs remain: the guard's feature:cleaning and the explicit one. The
  // deeper levels' crumbs were discarded with their scopes.
  EXPECT_EQ(breadcrumbs(), (std::vector<std::string>{feature + ":cleaning", feature}));
}

TEST_F(Diagnostics, NestedScopesStartIdleAndRestoreInOrder) {
  auto guard = StageGuard::enter(Stage::Transcribing, "dictation");
  nest_diagnostics(1, 3);
  EXPECT_EQ(current_stage(), Stage::Transcribing);
  EXPECT_EQ(current_feature(), "dictation");
  // After three nested scopes, the fixture-level guard's crumb is all that is left.
  EXPECT_EQ(breadcrumbs(), (std::vector<std::string>{"dictation:transcribing"}));
}

TEST_F(Diagnostics, ReusedStateStartsIdle) {
  for (int round = 0; round < 3; ++round) {
    ScopedDiagnosticsState scope;
    EXPECT_EQ(current_stage(), Stage::Idle);
    EXPECT_TRUE(breadcrumbs().empty());
    set_stage_byte_for_tests(static_cast<std::uint8_t>(Stage::SendingEmail));
    record_breadcrumb("round");
  }
  // The writes made inside each round's scope are undone when that scope ends.
  EXPECT_EQ(current_stage(), Stage::Idle);
  EXPECT_TRUE(breadcrumbs().empty());
}

// Without a fixture, the guard and nested scopes act on the process's own state, and the exit code
// reports whether that state came back unchanged.
TEST(DiagnosticsScope, ScopesLeaveTheProcessStateAsItWas) {
  // In a child process, so that the process's own breadcrumbs stay empty for every other test.
  EXPECT_EXIT(
      {
        auto guard = StageGuard::enter(Stage::Transcribing, "dictation");
        nest_diagnostics(1, 2);
        const bool back = current_stage() == Stage::Transcribing &&
                          current_feature() == "dictation" &&
                          breadcrumbs() == std::vector<std::string>{"dictation:transcribing"};
        std::exit(back && !::testing::Test::HasFailure() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavlo::core::diagnostics
