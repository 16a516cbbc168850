// The text confirmed so far by the incremental passes of the session that records. A new
// capture starts it afresh; finalisation takes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/state/machine.h"

namespace tavlo::app::hotkey {

// A decoded segment placed in the session's audio, in 16 kHz sample offsets.
struct SampleSpan {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const SampleSpan&) const = default;
};

struct IncrementalState {
  std::string confirmed;
  std::vector<SampleSpan> candidates;  // the previous pass's segments after the boundary
  core::state::machine::SessionId session = 0;
  std::uint64_t boundary = 0;  // 16 kHz sample offset up to which text is confirmed
  bool operator==(const IncrementalState&) const = default;
};

}  // namespace tavlo::app::hotkey
