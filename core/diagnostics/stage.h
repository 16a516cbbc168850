// What the system is doing, for crash reports: the current stage and feature, set for the
// duration of a piece of work by a StageGuard, and a ring of the last 20 breadcrumbs, one per
// stage entered. Process-wide (not per thread); the stage is one atomic byte, the feature and
// the breadcrumbs each sit under a lock of their own, never held together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace tavlo::core::diagnostics {

enum class Stage : std::uint8_t {
  Idle = 0,
  Transcribing = 1,
  Cleaning = 2,
  RunningTransform = 3,
  ComposingEmail = 4,
  SendingEmail = 5,
  StagingCard = 6,
};

// "idle", "transcribing", "cleaning", "running_transform", "composing_email",
// "sending_email", "staging_card".
std::string_view stage_name(Stage stage);

inline constexpr std::size_t kMaxBreadcrumbs = 20;

// Enters a stage for as long as the guard lives; its end puts back the stage and feature that
// were current when it was entered, even if another thread entered a stage in between.
class [[nodiscard]] StageGuard {
 public:
  // Sets the stage and the feature and records the breadcrumb "<feature>:<stage name>".
  static StageGuard enter(Stage stage, std::string_view feature);

  StageGuard(StageGuard&& other) noexcept;
  StageGuard& operator=(StageGuard&&) = delete;
  StageGuard(const StageGuard&) = delete;
  StageGuard& operator=(const StageGuard&) = delete;
  ~StageGuard();

 private:
  StageGuard(Stage old_stage, std::string old_feature)
      : old_stage_(old_stage), old_feature_(std::move(old_feature)) {}

  Stage old_stage_;
  std::string old_feature_;
  bool active_ = true;
};

// The current stage; an unknown byte reads as idle.
Stage current_stage();
std::string current_feature();

// Appends a breadcrumb, dropping the oldest once 20 are held.
void record_breadcrumb(std::string_view text);
// Oldest first.
std::vector<std::string> breadcrumbs();

struct DiagnosticsCells;

// Swaps the stage, feature and breadcrumbs for fresh ones (idle, no feature, no breadcrumbs) for
// as long as the object lives, and puts the previous ones back at its end. Tests hold one per
// case; it is not test-only, so the application may hold one for its run. Scopes nest and end
// innermost first. Begin and end a scope while no other thread records: a thread that does
// anyway does not crash, but may write into the wrong scope's state.
class ScopedDiagnosticsState {
 public:
  ScopedDiagnosticsState();
  ~ScopedDiagnosticsState();
  ScopedDiagnosticsState(const ScopedDiagnosticsState&) = delete;
  ScopedDiagnosticsState& operator=(const ScopedDiagnosticsState&) = delete;

 private:
  DiagnosticsCells* installed_;
  DiagnosticsCells* previous_;
};

#ifdef TAVLO_TEST_HOOKS
// Stores a raw stage byte, as a damaged state would hold.
void set_stage_byte_for_tests(std::uint8_t value);
#endif

}  // namespace tavlo::core::diagnostics
