// The processors the engines size their thread pools by are the ones this process may run on,
// not all the machine has.
#include "core/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace tavlo::core {
namespace {

// In a child of its own, held to `n` processors: 0 when usable_cpus() answers n.
int held_to(int n) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return 10;
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  if (CPU_COUNT(&some) != n) return 11;
  if (sched_setaffinity(0, sizeof some, &some) != 0) return 12;
  return usable_cpus() == static_cast<unsigned>(n) ? 0 : 13;
}

TEST(UsableCpus, FollowTheAffinityMaskTheProcessWasGiven) {
  const unsigned now = usable_cpus();
  ASSERT_GE(now, 1u);
  EXPECT_EXIT(_exit(held_to(1)), ::testing::ExitedWithCode(0), "");
  if (now >= 2) {
    EXPECT_EXIT(_exit(held_to(2)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tavlo::core
