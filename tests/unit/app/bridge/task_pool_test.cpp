// The task pool of the asynchronous commands: a job that finds every thread blocked gets a
// thread of its own up to the bound, and beyond the bound waits for one to come free.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/bridge/executor.h"
#include "tests/support/eventually.h"

namespace tavlo::app::bridge {
namespace {

// Jobs that block until the test lets them go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int blocked = 0;
  int finished = 0;

  Job blocking() {
    return [this] {
      std::unique_lock lock(mu);
      ++blocked;
      cv.wait(lock, [&] { return open; });
      ++finished;
    };
  }
  int blocked_now() {
    std::lock_guard lock(mu);
    return blocked;
  }
  int finished_now() {
    std::lock_guard lock(mu);
    return finished;
  }
  void let_go() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(TaskPool, BlockedJobsLeaveLaterOnesRunningUpToTheBound) {
  Gate gate;
  TaskPool pool(1, 3);
  // The one thread kept and a second started for the second job are both blocked: a third
  // job still runs, on the last thread the bound allows.
  pool.submit(gate.blocking());
  pool.submit(gate.blocking());
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_TRUE(test::eventually([&] { return gate.blocked_now() == 2; }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // At the bound a job waits for a thread: it runs only once a blocked one has finished.
  pool.submit(gate.blocking());
  EXPECT_TRUE(test::eventually([&] { return gate.blocked_now() == 3; }));
  int finished_before = -1;
  std::promise<void> queued;
  pool.submit([&] {
    finished_before = gate.finished_now();
    queued.set_value();
  });
  gate.let_go();
  queued.get_future().wait();
  EXPECT_GE(finished_before, 1);
  pool.stop();
  EXPECT_EQ(gate.finished_now(), 3);
}

TEST(TaskPool, StopRunsTheQueuedJobsToTheirEndFirst) {
  TaskPool pool(1);
  Gate gate;
  std::atomic<int> ran{0};
  pool.submit(gate.blocking());
  pool.submit([&] { ++ran; });
  EXPECT_TRUE(test::eventually([&] { return gate.blocked_now() == 1; }));
  std::thread stopping([&] { pool.stop(); });
  gate.let_go();
  stopping.join();
  EXPECT_EQ(gate.finished_now(), 1);
  EXPECT_EQ(ran.load(), 1);
}

TEST(TaskPool, AQuitDropsTheJobsNotStartedAndWaitsOnlySoLongForTheRunningOnes) {
  Gate gate;
  TaskPool pool(1);
  pool.submit(gate.blocking());
  EXPECT_TRUE(test::eventually([&] { return gate.blocked_now() == 1; }));
  // Dropped jobs are destroyed, which is what lets their callers hear that they did not run.
  auto queued = std::make_shared<int>(0);
  std::weak_ptr<int> watch = queued;
  pool.submit([queued = std::move(queued)] { ++*queued; });
  EXPECT_FALSE(pool.stop_within(std::chrono::milliseconds(100)));
  EXPECT_TRUE(watch.expired());
  bool late = false;
  pool.submit([&] { late = true; });

  // Once the running job has ended, every thread is joined.
  gate.let_go();
  EXPECT_TRUE(pool.stop_within(std::chrono::seconds(30)));
  EXPECT_EQ(gate.finished_now(), 1);
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace tavlo::app::bridge
