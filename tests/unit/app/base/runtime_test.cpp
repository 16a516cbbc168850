// The runtime: parts made once per runtime, a scoped runtime that gives every subsystem fresh
// state and the core fresh process cells, then waits for its threads and puts back what was
// current before.
#include "app/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/diagnostics/stage.h"

namespace tavlo::app::runtime {
namespace {

using namespace std::chrono_literals;

// A part with no constructor argument. Its default of 0 shows whether a runtime's part is freshly
// made.
struct Counter {
  int value = 0;
};

// A part that is made from its runtime.
struct Named {
  // Built with the runtime that owns it, so it can record whether that runtime's log service was
  // set.
  explicit Named(Runtime& rt) : services_log_set(static_cast<bool>(rt.services().log)) {}
  bool services_log_set;
};

TEST(Runtime, APartIsMadeOnceAndBelongsToItsRuntime) {
  ScopedRuntime outer;
  part<Counter>()->value = 7;
  EXPECT_EQ(part<Counter>()->value, 7) << "the same part on every call";
  // part<T>() with no runtime named uses the current one, which here is outer.
  EXPECT_EQ(part<Counter>().get(), outer->part<Counter>().get());
  {
    Services services;
    services.log = [](const std::string&) {};
    // The inner scope becomes current and has its own parts. When it ends, outer is current again
    // with its parts unchanged.
    ScopedRuntime inner(std::move(services));
    EXPECT_EQ(part<Counter>()->value, 0) << "a fresh runtime has fresh parts";
    EXPECT_TRUE(part<Named>()->services_log_set) << "made from the runtime it belongs to";
    part<Counter>()->value = 3;
  }
  EXPECT_EQ(part<Counter>()->value, 7) << "the outer runtime is current again";
  EXPECT_EQ(&current(), outer.get().get());
}

TEST(Runtime, AScopeGivesTheCoreFreshProcessCells) {
  ScopedRuntime outer;
  core::crypto::set_data_key(core::crypto::random_key());
  core::crypto::lock_store("tasks");
  {
    ScopedRuntime inner;
    // Inside the inner scope, neither the outer data key nor the outer lock is visible.
    EXPECT_FALSE(core::crypto::current_key());
    EXPECT_FALSE(core::crypto::is_locked("tasks"));
    core::crypto::set_data_key(core::crypto::random_key());  // no "initialized twice"
  }
  // When the inner scope ends, the outer key and lock are back.
  EXPECT_TRUE(core::crypto::current_key());
  EXPECT_TRUE(core::crypto::is_locked("tasks"));
}

TEST(Runtime, TheScopeStopsAndWaitsForItsThreads) {
  std::atomic<bool> stopped{false};
  std::atomic<bool> ended{false};
  {
    ScopedRuntime rt;
    // The body sleeps 20 ms after it sees the stop. So ended being true after the scope proves
    // that the scope joined the thread, not only that it asked it to stop.
    spawn([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      stopped = true;
      std::this_thread::sleep_for(20ms);
      ended = true;
    });
    // The thread is counted by the runtime's thread set while it runs.
    EXPECT_EQ(rt->threads().running(), 1u);
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(ended) << "the scope ended only after its thread";
}

TEST(Runtime, LogLinesGoThroughTheLogService) {
  std::vector<std::string> lines;
  Services services;
  services.log = [&lines](const std::string& line) { lines.push_back(line); };
  ScopedRuntime rt(std::move(services));
  // The line reaches the log service exactly as given, with nothing added.
  log_line("[kobu] one");
  EXPECT_EQ(lines, std::vector<std::string>{"[kobu] one"});
}

TEST(Runtime, UnixTimeComesFromTheWallClockService) {
  struct Fixed final : platform::WallClock {
    std::chrono::system_clock::time_point now() override {
      // 1,700,000,000 seconds plus 999 ms, just under the next whole second.
      return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + 999ms);
    }
  };
  Services services;
  services.wall_clock = std::make_shared<Fixed>();
  ScopedRuntime rt(std::move(services));
  // The milliseconds are dropped, not rounded, so 999 ms still gives 1,700,000,000.
  EXPECT_EQ(unix_now(), 1'700'000'000u) << "whole seconds";
}

}  // namespace
}  // namespace tavlo::app::runtime
