// The two places command work runs: the serial main executor (one job at a time, in the
// order posted: the main thread's loop) and a pool of task threads for the asynchronous
// commands, whose blocking work (dialogs, files, network) must not hold up the main thread.
// The main executor is an interface because the desktop runs it over the GTK main loop;
// SerialExecutor is the plain loop of the headless mode and of the tests.
#pragma once

#include <chrono>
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
  // Queues a job from any thread; jobs run one at a time in the order they were posted. After
  // stop() a job is dropped at once instead: nothing would ever run it.
  virtual void post(Job job) = 0;
  // Runs jobs on the calling thread until stop().
  virtual void run() = 0;
  // From any thread, also from a job; a stop before run() makes run() return at once. The jobs
  // still queued are dropped (destroyed, so whatever waits on one can see it will not run).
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

// A job that finds every thread busy starts another, up to a bound: a job that blocks for long
// (a dialog the user leaves open, a provider that answers slowly) never keeps the others
// waiting while the pool is below it. Threads, once started, stay until the pool goes.
class TaskPool {
 public:
  // `threads` start with the first job; at most `max_threads` run (0: exactly `threads`).
  explicit TaskPool(unsigned threads = 4, unsigned max_threads = 0);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(Job job);
  // Runs the jobs already queued to their end and joins every thread; a job submitted later
  // never runs. The destructor does the same.
  void stop();
  // The application's quit: the jobs not yet started are dropped (destroyed), later ones too,
  // and the running ones get at most `limit` to end; whether all did, with every thread joined.
  // When some did not, their threads keep running on this pool, so the caller ends the process
  // rather than destroying it.
  bool stop_within(std::chrono::milliseconds limit);

 private:
  void worker();
  unsigned size_;
  unsigned max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  // Threads running a job; the others wait for one or have just started.
  std::size_t busy_ = 0;
  // Threads whose loop has not returned.
  std::size_t alive_ = 0;
  std::condition_variable ended_;
  bool stopping_ = false;
};

}  // namespace tavlo::app::bridge
