// The expiry of recordings and of cloud answers: one pass run by start-up right after the
// store is loaded, then a loop on a thread of the runtime (recordings every 300 s, cloud
// answers daily) that reads the retention of the moment before each pass. Nothing while the
// store is not loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tavlo::app::recordings {

inline constexpr std::uint64_t kExpiryPeriodSecs = 300;

// Takes the expired recordings out of the index and saves it; only then deletes their audio
// files and forgets their payload labels. A failed save puts them back (at the end, in order),
// keeps every file and leaves the issue "couldn't persist expiry — deletion deferred to next
// sweep" under "recordings" in place of the writer's, so the next pass tries again.
void sweep_expired(std::optional<std::uint64_t> max_age_secs);
void start_expiry_sweep(std::function<std::optional<std::uint64_t>()> max_age);

}  // namespace tavlo::app::recordings

namespace tavlo::app::cloud_history {

inline constexpr std::uint64_t kExpiryPeriodSecs = 86'400;

// Removes the answers whose age has reached `max_age_secs` (none: keeps all) and saves
// cloud_history.json when any went; the counters stay.
void sweep_expired(std::optional<std::uint64_t> max_age_secs);
void start_expiry_sweep(std::function<std::optional<std::uint64_t>()> max_age);

}  // namespace tavlo::app::cloud_history
