// Comparing sides measured in one run: every round runs each side once, in an order that
// rotates from round to round, so a change of machine load during the run (other builders)
// hits all sides alike; the sides are then compared by their medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One side: a name and a run that returns its time in milliseconds, or nothing on failure.
struct Side {
  std::string name;
  std::function<std::optional<double>()> run;
  std::vector<double> times;
};

// Runs `rounds` rounds over the sides; false at the first failure.
inline bool interleave(std::vector<Side>& sides, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[(static_cast<std::size_t>(round) + k) % sides.size()];
      auto t = side.run();
      if (!t) return false;
      side.times.push_back(*t);
    }
  }
  return true;
}

// Milliseconds of `work`, which returns false on failure.
inline std::optional<double> timed(const std::function<bool()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!work()) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace tavlo::bench
