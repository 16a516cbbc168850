// The worker's request for short slices keeps everything else about its scheduling.
#include "worker/scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace tavlo::worker {
namespace {

using std::chrono::microseconds;

// In a thread of its own, so the test process keeps its scheduling.
TEST(Scheduling, AShortSliceKeepsThePolicyAndTheNiceValueAndPassesToNewThreads) {
  std::thread([] {
    const int tid = static_cast<int>(::gettid());
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 4), 0);
    const microseconds before = current_slice();
    const bool took = ask_for_short_slices(microseconds(100));
    if (before == microseconds(0)) {
      // A kernel without slices to set: nothing changes.
      EXPECT_FALSE(took);
      EXPECT_EQ(current_slice(), microseconds(0));
    } else {
      EXPECT_TRUE(took);
      EXPECT_EQ(current_slice(), microseconds(100));
      microseconds child{-1};
      std::thread([&] { child = current_slice(); }).join();
      EXPECT_EQ(child, microseconds(100));
    }
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), 4);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  }).join();
}

}  // namespace
}  // namespace tavlo::worker
