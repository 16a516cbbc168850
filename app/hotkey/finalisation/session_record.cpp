#include "app/hotkey/finalisation/session_record.h"

#include "app/hotkey/session/controller.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/hotkey/finalisation/dictation_stores.h"
#include "app/hotkey/session/events.h"
#include "app/settings/tz_offset.h"
#include "app/runtime/runtime.h"
#include "core/stats/tags.h"
#include "core/text/unicode.h"

namespace tavlo::app::hotkey::imp {
namespace {

}  // namespace

std::uint32_t duration_to_ms(float duration_secs) {
  // In single precision like the duration itself: 0.7 s (0.69999999 as a float) is 700 ms,
  // where the product in double precision would fall just short of it.
  const float ms = duration_secs * 1000.0f;
  if (std::isnan(ms) || ms <= 0) return 0;
  constexpr double top = std::numeric_limits<std::uint32_t>::max();
  if (static_cast<double>(ms) >= top) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}

void record_session(const std::string& text, const std::optional<std::string>& tag,
                    const TransformRecord& transform, float duration_secs) {
  // The target application's lock is released before the statistics lock is taken.
  const std::optional<std::string> app = target_app();
  const std::uint32_t words = core::stats::count_words(text);
  if (words == 0) return;
  auto update = dictation_stores().update_stats;
  if (!update) return;
  (void)update([&](core::stats::StatsStore& stats) {
    const auto chars = static_cast<std::uint32_t>(core::text::char_count(text));
    const std::uint64_t now = runtime::unix_now();
    stats.record(words, duration_to_ms(duration_secs), chars, now, text, app, tag);
    if (transform.output) {
      stats.attach_transform(
          now, text,
          core::stats::TransformOutput{transform.kind.value_or(TransformKind::Bullets),
                                       *transform.output});
    }
  });
}

void status_result(base::EventSink& app, const std::string& text,
                   const std::optional<std::string>& error) {
  if (error) {
    (void)emit_status(app, "Error: " + *error, false);
  } else {
    (void)emit_status(app, text, true);
  }
}

}  // namespace tavlo::app::hotkey::imp
