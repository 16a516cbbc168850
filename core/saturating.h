// Unsigned sums that stop at the top of the range. Times, ids and counters that large come
// only from damaged or hand-edited files; wrapping would put an expiry or a reminder back in
// 1970, or reuse id 0.
#pragma once

#include <cstdint>
#include <limits>

namespace tavlo::core {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace tavlo::core
