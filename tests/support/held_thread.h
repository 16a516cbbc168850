// One thread of another process held where it is (a ptrace stop of that thread alone), as a
// slow disk or a busy core would hold it, while the rest of the process goes on: a test makes
// work last as long as it needs on any machine, however fast, and lets it go on afterwards.
// Or held at its very end, to see what the process still holds then.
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
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace tavlo::test {

// The bytes a thread has read and written through the system so far.
struct ThreadIo {
  std::uint64_t read = 0, written = 0;
};

// Each thread of `pid` by its id, from /proc; empty once the process is gone. A thread that
// ends while the folder is read (its io file then reads as empty) is left out, not counted as
// one that has done nothing.
inline std::map<pid_t, ThreadIo> thread_io(pid_t pid) {
  namespace fs = std::filesystem;
  std::map<pid_t, ThreadIo> out;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string text = read_text_file(it->path() / "io");
    if (text.empty()) continue;
    std::istringstream lines(text);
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
      const auto now = thread_io(pid_);
      for (const auto& [tid, io] : now)
        if (const auto done = done_since(tid, now); done && done->read >= bytes) found = tid;
      return found != 0;
    }, bound);
    return found;
  }
  // The bytes thread `tid` has written since; every byte there is when it cannot be told, so
  // that no check takes it for idle.
  std::uint64_t written_by(pid_t tid) const {
    const auto done = done_since(tid, thread_io(pid_));
    return done ? done->written : std::numeric_limits<std::uint64_t>::max();
  }

 private:
  // What thread `tid` has done since, by `now`; none when that cannot be told: the thread has
  // ended, or its counts went down (another thread took an ended one's id).
  std::optional<ThreadIo> done_since(pid_t tid, const std::map<pid_t, ThreadIo>& now) const {
    const auto it = now.find(tid);
    const ThreadIo start = at_start(tid);
    if (it == now.end() || it->second.read < start.read || it->second.written < start.written) return std::nullopt;
    return ThreadIo{it->second.read - start.read, it->second.written - start.written};
  }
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

// A thread of another process held as it ends (ptrace's exit stop): the process has not let go
// of anything yet (its descriptors, and with them its file locks, close after this stop), so a
// test sees what the process still holds at its very end. Every other stop on the way (a
// signal for the thread) goes on as it came.
class HeldAtItsEnd {
 public:
  explicit HeldAtItsEnd(pid_t tid) : tid_(tid) {
    if (::ptrace(PTRACE_SEIZE, tid_, nullptr, PTRACE_O_TRACEEXIT) != 0)
      error_ = std::string("cannot trace the thread: ") + std::strerror(errno);
    else
      traced_ = true;
  }
  ~HeldAtItsEnd() { let_go(); }
  HeldAtItsEnd(const HeldAtItsEnd&) = delete;
  HeldAtItsEnd& operator=(const HeldAtItsEnd&) = delete;

  const std::string& error() const { return error_; }
  // Whether the thread has come to its end within `bound`, where it is held now.
  bool ended_within(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (traced_ && !at_end_) {
      int status = 0;
      const pid_t got = ::waitpid(tid_, &status, __WALL | WNOHANG);
      if (got == 0) {
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (got != tid_ || !WIFSTOPPED(status)) {
        error_ = "the thread ended without stopping at its end";
        traced_ = false;
        break;
      }
      const int event = status >> 16;
      if (event == PTRACE_EVENT_EXIT) {
        at_end_ = true;
        break;
      }
      // A signal goes on to the thread; a group stop (event PTRACE_EVENT_STOP) simply resumes.
      (void)::ptrace(PTRACE_CONT, tid_, nullptr, event == 0 ? WSTOPSIG(status) : 0);
    }
    return at_end_;
  }
  // The thread goes on (to its end, when it is held there). One still running is stopped first,
  // as only a stopped thread can be let go.
  void let_go() {
    if (!traced_) return;
    if (!at_end_ && ::ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) == 0)
      (void)eventually([&] {
        int status = 0;
        return ::waitpid(tid_, &status, __WALL | WNOHANG) != 0;
      }, std::chrono::seconds(10));
    (void)::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
    traced_ = false;
  }

 private:
  pid_t tid_;
  bool traced_ = false;
  bool at_end_ = false;
  std::string error_;
};

}  // namespace tavlo::test
