// A private X display for one test process: Xvfb on a free display number (it picks one and
// tells us through -displayfd), its own authorisation cookie, no TCP, never the caller's
// DISPLAY. Children (the test window, xdotool, setxkbmap) get the display through their own
// environment. Every child dies with the test: killed by the destructors, and by the kernel
// (parent-death signal) when the test process itself dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavlo::test::x11 {

using namespace std::chrono_literals;

// A child process run by argv; optionally with pipes to its standard input and output.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // `extra_fd` is duplicated to descriptor 3 in the child when not -1. Without pipes the
  // child's output is dropped unless `inherit_output`.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             bool pipes, int extra_fd = -1, bool inherit_output = false);
  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  // SIGTERM, then SIGKILL if it lingers; waits for it. The pipes stay open.
  void end();
  // Closes the pipes to and from the child.
  void close_pipes();
  // end(), then close_pipes().
  void stop();
  // Waits for the child to end by itself; its exit status, or -1 on time-out.
  int wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// The server's key auto-repeat, off unless a test is about it: on a busy machine xdotool's
// release of a key may come later than the repeat delay, and a typed path or command would gain
// a letter.
enum class KeyRepeat { Off, On };

class Xvfb {
 public:
  // `screen`: the screen's width x height x depth, as Xvfb's -screen takes it.
  explicit Xvfb(const std::string& screen = "1024x768x24", KeyRepeat repeat = KeyRepeat::Off);
  ~Xvfb();
  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  // ":N"
  const std::string& display() const { return display_; }
  // The environment children get: PATH, HOME, DISPLAY and XAUTHORITY of this server, and the
  // sanitizers' options of the test (tests/support/sanitizer_env.h).
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
  // Runs a program against the display and waits for it; its exit status.
  int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 20s) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path auth_;
  std::string display_;
  std::string error_;
  Child server_;
};

// The test window (tools/x11_test_window), or another X client run by argv, with its reports
// collected line by line.
class TestWindow {
 public:
  TestWindow(const Xvfb& x, const std::string& executable);
  // A client that prints `ready_line` (a prefix) when it is up.
  TestWindow(const Xvfb& x, const std::vector<std::string>& argv,
             const std::vector<std::string>& extra_env, const std::string& ready_line);
  ~TestWindow();
  bool ready() const { return window_ != 0; }
  pid_t pid() const { return child_.pid(); }
  void send(const std::string& command);
  // The first line at or after `from` (index into all lines) matching; nothing on time-out.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout = 10s,
                                       size_t from = 0);
  std::optional<std::string> wait_prefix(const std::string& prefix,
                                         std::chrono::milliseconds timeout = 10s,
                                         size_t from = 0);
  size_t line_count();
  std::vector<std::string> lines();
  // Sends `command` and waits for its reply line starting with `reply`.
  bool command(const std::string& command, const std::string& reply);
  // The field's text as last reported ("field \"...\"" lines, unquoted).
  std::optional<std::string> field();

 private:
  void start_reader();
  void read_loop(int fd, int wake_fd);
  Child child_;
  // Written to make the reader stop; the reader never touches child_ itself.
  int wake_[2] = {-1, -1};
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool eof_ = false;
  unsigned long window_ = 0;
};

// Undoes the test window's quoting of a reported text.
std::string unquote(const std::string& quoted);

// For tests that read focused values through AT-SPI: main() calls this first. Unless the test
// runs inside its private session already (`marker_env` set) or only lists its tests, it
// re-executes this program under `dbus-run-session` with HOME and XDG_RUNTIME_DIR in a fresh
// temporary folder, so the accessibility bus (started on demand by the session bus) is its own,
// and returns the exit status for main to return. Nothing when main should run the tests itself.
std::optional<int> rerun_in_private_session(int argc, char** argv, const char* marker_env);
// The session variables a GTK client of such a test needs to reach the same bus.
std::vector<std::string> private_session_env();

}  // namespace tavlo::test::x11
