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

// What the threads of a process read and write from the moment this is made on: a thread that
// work on a large file has picked is the one that reads most of it.
class ThreadIoSince {
 public:
  explicit ThreadIoSince(pid_t pid) : pid_(pid), before_(thread_io(pid)) {}

  // The thread that has read at least `bytes` since, as soon as one has; 0 when none has within
  // `bound`.
  pid_t thread_that_read(std::uint64_t bytes, std::chrono::milliseconds bound) const {
    pid_t found = 0;
    (void)eventually([&] {
      for (const auto& [tid, io] : thread_io(pid_))
        if (io.read - at_start(tid).read >= bytes) found = tid;
      return found != 0;
    }, bound);
    return found;
  }
  // The bytes thread `tid` has written since.
  std::uint64_t written_by(pid_t tid) const { return thread_io(pid_)[tid].written - at_start(tid).written; }

 private:
  // A thread started since had done nothing then.
  ThreadIo at_start(pid_t tid) const {
    const auto it = before_.find(tid);
    return it == before_.end() ? ThreadIo{} : it->second;
  }

  pid_t pid_;
  std::map<pid_t, ThreadIo> before_;
};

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
  // Whether the held thread has ended within `bound`, killed with its process. Its end is told
  // to the tracer alone: it is collected here, or the process could never be waited for.
  bool ended_within(std::chrono::milliseconds bound) {
    if (!held_) return false;
    const bool ended = eventually([&] {
      int status = 0;
      const pid_t got = ::waitpid(tid_, &status, __WALL | WNOHANG);
      return got == tid_ ? WIFEXITED(status) || WIFSIGNALED(status) : got < 0;
    }, bound);
    if (ended) held_ = false;
    return ended;
  }
  // The thread goes on from where it was; one whose process ended meanwhile is collected.
  void let_go() {
    if (!held_) return;
    if (::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) != 0) (void)ended_within(std::chrono::seconds(10));
    held_ = false;
  }

 private:
  pid_t tid_;
  bool held_ = false;
  std::string error_;
};

}  // namespace tavlo::test
