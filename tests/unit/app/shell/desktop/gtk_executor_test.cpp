// The GTK main executor over the default GLib main context, run on a thread of the test (the
// context needs no display).
#include "app/shell/desktop/gtk_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tavlo::app::shell::desktop {
namespace {

struct Recorder {
  std::mutex mu;
  std::vector<int> order;
  void add(int n) {
    std::lock_guard lock(mu);
    order.push_back(n);
  }
  std::vector<int> get() {
    std::lock_guard lock(mu);
    return order;
  }
};

TEST(GtkMainExecutor, RunsJobsOneAtATimeInTheOrderPosted) {
  GtkMainExecutor main;
  Recorder seen;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> all_posted;
  std::promise<void> done;
  // Posted from the test's thread while the loop runs on another; the first job holds the
  // loop until every job is queued, then posts one more, which waits behind them all instead
  // of running nested.
  std::thread loop([&] { main.run(); });
  for (int i = 0; i < 50; ++i)
    main.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      seen.add(i);
      if (i == 0) {
        all_posted.get_future().wait();
        main.post([&] {
          seen.add(100);
          done.set_value();
        });
      }
      running.fetch_sub(1);
    });
  all_posted.set_value();
  done.get_future().wait();
  main.stop();
  loop.join();

  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  expected.push_back(100);
  EXPECT_EQ(seen.get(), expected);
  EXPECT_FALSE(overlapped);
}

TEST(GtkMainExecutor, StopEndsTheLoopAfterTheCurrentJobAndDropsTheRest) {
  GtkMainExecutor main;
  Recorder seen;
  main.post([&] {
    seen.add(1);
    main.stop();
    seen.add(2);  // the job that stopped the loop runs to its end
  });
  main.post([&] { seen.add(3); });
  main.run();
  main.post([&] { seen.add(4); });  // after the stop: never runs
  EXPECT_EQ(seen.get(), (std::vector<int>{1, 2}));
}

TEST(GtkMainExecutor, StopBeforeRunReturnsAtOnce) {
  GtkMainExecutor main;
  bool ran = false;
  main.post([&] { ran = true; });
  main.stop();
  main.run();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavlo::app::shell::desktop
