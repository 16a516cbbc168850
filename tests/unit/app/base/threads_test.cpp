// Counted threads: counted until they end however they end, told to stop through their token,
// and waited for by every handle of the set.
#include "app/base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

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

// The process's address space now, in bytes.
std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Run in a child of its own: the child's address space is capped so that no thread stack fits,
// the way a system out of threads or memory refuses one.
int spawn_refused_then_allowed() {
  rlimit before{};
  if (getrlimit(RLIMIT_AS, &before) != 0) return 10;
  const std::size_t in_use = address_space_in_use();
  if (in_use == 0) return 11;
  rlimit capped = before;
  capped.rlim_cur = in_use + (1u << 20);
  if (setrlimit(RLIMIT_AS, &capped) != 0) return 12;
  Threads threads;
  bool refused = false;
  try {
    threads.spawn([] {});
  } catch (const std::system_error&) {
    refused = true;
  }
  if (setrlimit(RLIMIT_AS, &before) != 0) return 13;
  if (!refused) return 14;
  if (threads.running() != 0) return 15;
  if (!threads.wait_idle(0ms)) return 16;
  // The set is still usable once the system allows threads again.
  std::atomic<bool> ran{false};
  threads.spawn([&ran] { ran = true; });
  if (!threads.wait_idle(10s) || !ran) return 17;
  return 0;
}

TEST_F(Threads_, AThreadTheSystemRefusesIsNotLeftCounted) {
  EXPECT_EXIT(_exit(spawn_refused_then_allowed()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavlo::app::base
