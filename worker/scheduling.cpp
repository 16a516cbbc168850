#include "worker/scheduling.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace tavlo::worker {

namespace {

// The kernel's struct sched_attr (linux/sched/types.h), which this C library does not declare.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the fair policies: the slice asked for, in nanoseconds
  std::uint64_t deadline;
  std::uint64_t period;
  std::uint32_t util_min;
  std::uint32_t util_max;
};

bool get_attr(int thread, SchedAttr& attr) {
  attr = {};
  return ::syscall(SYS_sched_getattr, thread, &attr, sizeof attr, 0) == 0;
}

}  // namespace

bool ask_for_short_slices(std::chrono::microseconds slice) {
  SchedAttr attr;
  // Read first, so the policy and nice value go back unchanged.
  if (!get_attr(0, attr) || attr.runtime == 0) return false;
  attr.size = sizeof attr;
  attr.flags = 0;
  attr.runtime = static_cast<std::uint64_t>(slice.count()) * 1000;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0 && current_slice() == slice;
}

std::chrono::microseconds current_slice(int thread) {
  SchedAttr attr;
  if (!get_attr(thread, attr)) return std::chrono::microseconds(0);
  return std::chrono::microseconds(attr.runtime / 1000);
}

}  // namespace tavlo::worker
