/*
 * Holds the diagnostic stage, feature and breadcrumbs in DiagnosticsCells reached through one
 * swappable slot, so a ScopedDiagnosticsState redirects every accessor. StageGuard::enter swaps in
 * the new stage and feature, keeps the old ones inside the guard and records a breadcrumb. The
 * guard's destructor writes the old values back. The stage is stored as a raw byte and read back
 * through from_byte.
 */
#include "core/diagnostics/stage.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "core/swappable_slot.h"

namespace tavlo::core::diagnostics {

struct DiagnosticsCells {
  std::atomic<std::uint8_t> stage{0};
  std::mutex feature_mutex;
  std::string feature;
  std::mutex breadcrumb_mutex;
  std::deque<std::string> breadcrumbs;

  void clear() {
    // Takes the feature lock and releases it before taking the breadcrumb lock, so the two locks
    // are never held together.
    stage.store(0);
    {
      std::lock_guard lock(feature_mutex);
      feature.clear();
    }
    std::lock_guard lock(breadcrumb_mutex);
    breadcrumbs.clear();
  }
};

namespace {

// Created on first use and never destroyed, so that a crash report written while the process
// is going down still finds it.
SwappableSlot<DiagnosticsCells>& slot() {
  static auto* s = new SwappableSlot<DiagnosticsCells>();
  return *s;
}

// The one accessor: the cells of the innermost ScopedDiagnosticsState, else the process's own.
DiagnosticsCells& state() { return slot().current(); }

// Bytes 0 to 6 are the enumerators; any other byte, such as 9, reads as Idle instead of an
// unlisted Stage.
Stage from_byte(std::uint8_t b) { return b <= 6 ? static_cast<Stage>(b) : Stage::Idle; }

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Idle: return "idle";
    case Stage::Transcribing: return "transcribing";
    case Stage::Cleaning: return "cleaning";
    case Stage::RunningTransform: return "running_transform";
    case Stage::ComposingEmail: return "composing_email";
    case Stage::SendingEmail: return "sending_email";
    case Stage::StagingCard: return "staging_card";
  }
  // Reached only for a Stage value outside the listed enumerators.
  return "idle";
}

StageGuard StageGuard::enter(Stage stage, std::string_view feature) {
  DiagnosticsCells& s = state();
  // exchange reads the old stage and writes the new one in one step. The feature is swapped
  // afterwards under its own lock, so another thread may briefly see the new stage with the old
  // feature.
  const Stage old_stage = from_byte(s.stage.exchange(static_cast<std::uint8_t>(stage)));
  std::string old_feature;
  {
    std::lock_guard lock(s.feature_mutex);
    old_feature = std::exchange(s.feature, std::string(feature));
  }
  std::string crumb(feature);
  crumb += ':';
  crumb += stage_name(stage);
  // Recorded after the feature lock is released, which keeps the two locks apart. Entering
  // Cleaning for feature "notes" records "notes:cleaning".
  record_breadcrumb(crumb);
  return StageGuard(old_stage, std::move(old_feature));
}

StageGuard::StageGuard(StageGuard&& other) noexcept
    : old_stage_(other.old_stage_), old_feature_(std::move(other.old_feature_)), active_(other.active_) {
  // The moved-from guard becomes inactive, so only one of the two guards restores the old stage
  // and feature.
  other.active_ = false;
}

StageGuard::~StageGuard() {
  if (!active_) return;
  DiagnosticsCells& s = state();
  s.stage.store(static_cast<std::uint8_t>(old_stage_));
  std::lock_guard lock(s.feature_mutex);
  s.feature = std::move(old_feature_);
}

Stage current_stage() { return from_byte(state().stage.load()); }

std::string current_feature() {
  DiagnosticsCells& s = state();
  std::lock_guard lock(s.feature_mutex);
  return s.feature;
}

void record_breadcrumb(std::string_view text) {
  DiagnosticsCells& s = state();
  std::lock_guard lock(s.breadcrumb_mutex);
  // Once 20 are held, the oldest is dropped before the append, so the ring never goes above 20.
  if (s.breadcrumbs.size() >= kMaxBreadcrumbs) s.breadcrumbs.pop_front();
  s.breadcrumbs.emplace_back(text);
}

std::vector<std::string> breadcrumbs() {
  DiagnosticsCells& s = state();
  std::lock_guard lock(s.breadcrumb_mutex);
  return {s.breadcrumbs.begin(), s.breadcrumbs.end()};
}

ScopedDiagnosticsState::ScopedDiagnosticsState() {
  auto [installed, previous] = slot().begin_scope();
  installed_ = installed;
  previous_ = previous;
}

ScopedDiagnosticsState::~ScopedDiagnosticsState() { slot().end_scope(installed_, previous_); }

#ifdef TAVLO_TEST_HOOKS
void set_stage_byte_for_tests(std::uint8_t value) { state().stage.store(value); }
#endif

}  // namespace tavlo::core::diagnostics
