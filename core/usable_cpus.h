// How many processors this process may run on: the CPU affinity mask it was given (taskset, a
// container's cpuset), else what the machine reports. The engines size their thread pools
// from it; their threads spin at each step's barrier, so a pool larger than the processors it
// may use waits on itself (a decode many times slower, not just slower).
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tavlo::core {

inline unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tavlo::core
