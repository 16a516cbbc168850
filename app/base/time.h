// The system's wall clock as whole Unix seconds, for what must carry real time even when no
// runtime is at hand (a crash report written during a panic).
#pragma once

#include <cstdint>

namespace tavlo::app::base {

// Whole seconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t unix_now();

}  // namespace tavlo::app::base
