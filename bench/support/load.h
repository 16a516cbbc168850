// A machine with every core busy: one spinning child process per core, started by the
// benchmark itself, so that "under load" means the same on every machine.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace tavlo::bench {

class FullLoad {
 public:
  FullLoad() = default;
  ~FullLoad() { stop(); }
  FullLoad(const FullLoad&) = delete;
  FullLoad& operator=(const FullLoad&) = delete;

  // Starts one spinner per online processor; true when they all run.
  bool start() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid < 0) return false;
      if (pid == 0) {
        // Only async-signal-safe work after fork in a threaded process: a bare loop.
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      children_.push_back(pid);
    }
    // Let the scheduler spread them before anything is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }

  void stop() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    children_.clear();
  }

 private:
  std::vector<pid_t> children_;
};

}  // namespace tavlo::bench
