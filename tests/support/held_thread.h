// One thread of another process held where it is (a ptrace stop of that thread alone), as a
// slow disk or a busy core would hold it, while the rest of the process goes on: a test makes
// work last as long as it needs on any machine, however fast, and lets it go on afterwards.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace tavlo::test {

// The bytes a thread has read and written through the system so far.
struct ThreadIo {
  std::uint64_t read = 0, written = 0;
};

// Each thread of `pid` by its id, from /proc; empty once the process is gone.
inline std::map<pid_t, ThreadIo> thread_io(pid_t pid) {
  namespace fs = std::filesystem;
  std::map<pid_t, ThreadIo> out;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::istringstream lines(read_text_file(it->path() / "io"));
    ThreadIo io;
    for (std::string key; lines >> key;) {
      std::uint64_t value = 0;
      if (!(lines >> value)) break;
      if (key == "rchar:") io.read = value;
      if (key == "wchar:") io.written = value;
    }
    out[std::stoi(it->path().filename().string())] = io;
  }
  return out;
}

// The thread of `pid` that has read at least `bytes` more than it had in `before` (a thread
// missing there had read nothing), as soon as one has; 0 when none has within `bound`.
inline pid_t thread_that_read(pid_t pid, std::map<pid_t, ThreadIo> before, std::uint64_t bytes,
                              std::chrono::milliseconds bound) {
  pid_t found = 0;
  (void)eventually([&] {
    for (const auto& [tid, io] : thread_io(pid))
      if (io.read - before[tid].read >= bytes) found = tid;
    return found != 0;
  }, bound);
  return found;
}

class HeldThread {
 public:
  // Stops thread `tid` and waits until it has stopped; error() says why when it could not.
  explicit HeldThread(pid_t tid) : tid_(tid) {
    if (::ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) {
      error_ = std::string("cannot trace the thread: ") + std::strerror(errno);
      return;
    }
    int status = 0;
    if (::ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0 || ::waitpid(tid_, &status, __WALL) != tid_ ||
        !WIFSTOPPED(status)) {
      error_ = "the thread did not stop";
      (void)::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
      return;
    }
    held_ = true;
  }
  ~HeldThread() { let_go(); }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;

  bool held() const { return held_; }
  const std::string& error() const { return error_; }
  // The thread goes on from where it was. When its process ended meanwhile, the thread is
  // gone too, but its end is told to the tracer alone: it is collected here, or the process
  // could never be waited for.
  void let_go() {
    if (!held_) return;
    held_ = false;
    if (::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) == 0) return;
    (void)eventually([&] {
      int status = 0;
      const pid_t got = ::waitpid(tid_, &status, __WALL | WNOHANG);
      return got == tid_ ? WIFEXITED(status) || WIFSIGNALED(status) : got < 0;
    }, std::chrono::seconds(10));
  }

 private:
  pid_t tid_;
  bool held_ = false;
  std::string error_;
};

}  // namespace tavlo::test
