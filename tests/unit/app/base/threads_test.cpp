// Counted threads: counted until they end however they end, told to stop through their token,
// and waited for by every handle of the set.
#include "app/base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "app/base/panic.h"

namespace tavlo::app::base {
namespace {

using namespace std::chrono_literals;

class Threads_ : public ::testing::Test {
 protected:
  // The panic hook writes no report here.
  void SetUp() override { set_report_writer({}); }
};

TEST_F(Threads_, CountedUntilTheyEndHoweverTheyEnd) {
  Threads threads;
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<int> finished{0};
  threads.spawn([gate, &finished] {
    gate.wait();
    ++finished;
  });
  threads.spawn([gate] {
    gate.wait();
    throw std::runtime_error("a body that fails");
  });
  threads.spawn([gate] {
    gate.wait();
    panic("a body that panics");
  });
  EXPECT_EQ(threads.running(), 3u);
  EXPECT_FALSE(threads.wait_idle(20ms)) << "nothing has ended yet";
  go.set_value();
  ASSERT_TRUE(threads.wait_idle(10s));
  EXPECT_EQ(threads.running(), 0u);
  EXPECT_EQ(finished, 1);
}

TEST_F(Threads_, StopIsAskedThroughTheTokenAndSharedByCopies) {
  Threads threads;
  const Threads handle = threads;  // a copy counts, stops and waits on the same set
  std::atomic<bool> looping{false};
  threads.spawn([&looping](std::stop_token stop) {
    looping = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  while (!looping) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(handle.running(), 1u);
  EXPECT_FALSE(handle.stop_requested());
  threads.request_stop();
  EXPECT_TRUE(handle.stop_requested());
  EXPECT_TRUE(handle.stop_token().stop_requested());
  EXPECT_TRUE(handle.wait_idle(10s));
}

TEST_F(Threads_, WhatABodyHoldsIsGoneOnceTheWaitEnds) {
  for (int round = 0; round < 50; ++round) {
    Threads threads;
    auto held = std::make_shared<int>(round);
    std::weak_ptr<int> watch = held;
    threads.spawn([held = std::move(held)] { (void)*held; });
    ASSERT_TRUE(threads.wait_idle(10s));
    EXPECT_TRUE(watch.expired()) << "round " << round;
  }
}

TEST_F(Threads_, AThreadOutlivingItsOwnerIsStillCountedOut) {
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::promise<void> ended;
  auto done = ended.get_future();
  {
    Threads threads;
    threads.spawn([gate, &ended] {
      gate.wait();
      ended.set_value();
    });
  }
  go.set_value();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tavlo::app::base
