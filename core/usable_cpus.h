// How many processors this process may run on: the CPU affinity mask it was given (taskset, a
// container's cpuset), else what the machine reports. The engines size their thread pools
// from it; their threads spin at each step's barrier, so a pool larger than the processors it
// may use waits on itself (a decode many times slower, not just slower).
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdio>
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

// How many threads the speech engine's next decode should use: `wanted` while the processors
// have room for them, fewer while other programs keep them busy, and never fewer than two (when
// two are wanted). (The language-model worker keeps its threads: its waits are bounded and it
// runs in short slices, see thread_count in worker/llama_engine.cpp.) Every step of an engine waits at barriers for its slowest thread, and a thread
// that has to wait for a processor holds all the others up: with every core busy, a 5 s
// decode on four threads took several times as long as on two. The count of runnable tasks is
// the kernel's instantaneous one (/proc/loadavg), which includes the caller itself.
inline unsigned threads_for_now(unsigned wanted) {
  wanted = std::max(1u, wanted);
  unsigned running = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "re")) {
    double a, b, c;
    unsigned total = 0;
    if (std::fscanf(f, "%lf %lf %lf %u/%u", &a, &b, &c, &running, &total) != 5) running = 0;
    std::fclose(f);
  }
  if (running == 0) return wanted;  // nothing to go by
  const unsigned usable = usable_cpus();
  const unsigned others = running - 1;
  const unsigned free = usable > others ? usable - others : 0;
  return std::clamp(free, std::min(2u, wanted), wanted);
}

}  // namespace tavlo::core
