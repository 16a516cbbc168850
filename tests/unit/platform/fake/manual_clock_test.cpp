/*
 * Tests ManualClock, whose sleep_for blocks until advance moves the clock's time past the deadline
 * or release_all is called. Each test waits with wait_for_sleepers until the sleeping thread is
 * actually blocked before moving time.
 */
#include "platform/fake/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavlo::platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, SleepEndsOnlyWhenTheClockPassesItsDeadline) {
  ManualClock clock;
  const auto start = clock.now();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(1500ms);
    woke = true;
  });
  // Without this wait, advance could run before the sleep begins and the deadline would be set
  // from the already advanced time.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1499ms);
  EXPECT_EQ(clock.sleepers(), 1u);  // the deadline has not been reached: still asleep
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.now() - start, 1500ms);
  EXPECT_EQ(clock.sleeps_begun(), 1u);
}

TEST(ManualClockTest, ReleaseEndsCurrentAndLaterSleeps) {
  ManualClock clock;
  std::thread sleeper([&] { clock.sleep_for(24h); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.release_all();
  sleeper.join();
  // After release_all, even sleeps that start later return at once, without any advance.
  clock.sleep_for(24h);  // returns at once
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace tavlo::platform
