// The two places command work runs: the serial main executor (one job at a time, in the
// order posted: the main thread's loop) and a pool of task threads for the asynchronous
// commands, whose blocking work (dialogs, files, network) must not hold up the main thread.
// The main executor is an interface because the desktop runs it over the GTK main loop;
// SerialExecutor is the plain loop of the headless mode and of the tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavlo::app::bridge {

using Job = std::function<void()>;

class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  // Queues a job from any thread; jobs run one at a time in the order they were posted.
  virtual void post(Job job) = 0;
  // Runs jobs on the calling thread until stop(); the jobs still queued then are dropped.
  virtual void run() = 0;
  // From any thread, also from a job; a stop before run() makes run() return at once.
  virtual void stop() = 0;
};

class SerialExecutor final : public MainExecutor {
 public:
  void post(Job job) override;
  void run() override;
  void stop() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stopped_ = false;
};

class TaskPool {
 public:
  explicit TaskPool(unsigned threads = 4);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Threads start with the first job, as the async runtime is created on first use.
  void submit(Job job);

 private:
  void worker();
  unsigned size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace tavlo::app::bridge
