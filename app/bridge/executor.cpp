#include "app/bridge/executor.h"

#include <algorithm>
#include <system_error>

namespace tavlo::app::bridge {

void SerialExecutor::post(Job job) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;  // destroyed below, outside the lock
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void SerialExecutor::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void SerialExecutor::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
}

TaskPool::TaskPool(unsigned threads, unsigned max_threads)
    : size_(threads == 0 ? 1 : threads), max_(std::max(size_, max_threads)) {}

TaskPool::~TaskPool() { stop(); }

void TaskPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

bool TaskPool::stop_within(std::chrono::milliseconds limit) {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  dropped.clear();
  std::unique_lock lock(mu_);
  if (!ended_.wait_for(lock, limit, [this] { return alive_ == 0; })) return false;
  threads.swap(threads_);
  lock.unlock();
  for (auto& t : threads) t.join();
  return true;
}

void TaskPool::submit(Job job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;  // destroyed on return, outside the lock
    if (threads_.empty())
      for (unsigned i = 0; i < size_; ++i) {
        threads_.emplace_back([this] { worker(); });
        ++alive_;
      }
    jobs_.push_back(std::move(job));
    // Each thread not running a job takes one queued job; a job left over gets a thread of its
    // own while the bound allows. Should the system refuse one, the job waits for the threads
    // there are.
    if (jobs_.size() > threads_.size() - busy_ && threads_.size() < max_) {
      try {
        threads_.emplace_back([this] { worker(); });
        ++alive_;
      } catch (const std::system_error&) {
      }
    }
  }
  cv_.notify_one();
}

void TaskPool::worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) {
        if (--alive_ == 0) ended_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
    }
    job();
    std::lock_guard lock(mu_);
    --busy_;
  }
}

}  // namespace tavlo::app::bridge
