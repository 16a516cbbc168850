/*
 * Starts and supervises the child processes of X11 integration tests. Child forks and execs a
 * program resolved on PATH, with an explicit environment, optional pipes and an optional
 * descriptor moved to 3, and reaps it by polling. Xvfb makes a temporary folder holding a wildcard
 * cookie, starts the server through Child and reads its display number from descriptor 3; its
 * env() is the environment every client gets. TestWindow runs a client with pipes, collects its
 * output lines on a reader thread under a mutex and condition variable, and lets tests send
 * commands and wait for reply lines counted from an index. rerun_in_private_session re-executes
 * the test binary under dbus-run-session in a fresh temporary home.
 */
#include "x11_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "tests/support/sanitizer_env.h"

namespace tavlo::test::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers are valid only while `v` lives unchanged; the trailing null ends the array as
// execve requires.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Finds `program` on PATH before the fork, where looking is still safe.
std::string resolve(const std::string& program) {
  // A name with a slash is taken as a path and not searched, as execvp does.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // `<=` lets a trailing colon yield an empty last entry, meaning the current directory:
  // "/usr/bin:" tries "/usr/bin/x", then "./x".
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An unfound name is returned unchanged; execve then fails and the child exits with 127.
  return program;
}

// Two bytes, high byte first, as the authority file stores lengths and the family; bits above 16
// are dropped.
void put16(std::string& out, size_t n) {
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
}

// An authority file with one MIT-MAGIC-COOKIE-1 for any display (family "wild", no number),
// since the display number is only known once the server has chosen it.
bool write_authority(const std::filesystem::path& file) {
  std::string cookie(16, '\0');
  std::random_device rd;
  for (char& c : cookie) c = static_cast<char>(rd() & 0xff);
  std::string entry;
  // Entry layout: family, then address, display number, protocol name and cookie, each prefixed by
  // its length; address and number are empty.
  put16(entry, 0xffff);
  put16(entry, 0);
  put16(entry, 0);
  const std::string name = "MIT-MAGIC-COOKIE-1";
  put16(entry, name.size());
  entry += name;
  put16(entry, cookie.size());
  entry += cookie;
  std::ofstream out(file, std::ios::binary);
  out << entry;
  return static_cast<bool>(out);
}

}  // namespace

Child::~Child() { stop(); }

bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  bool pipes, int extra_fd, bool inherit_output) {
  // Index 0 of each pipe is its read end: `in` feeds the child's standard input, `out` carries its
  // output.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) return false;
  // Everything that allocates happens before fork, so the child only calls prctl, dup2, execve and
  // _exit.
  const std::string exe = resolve(argv.at(0));
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Taken before fork so the child can tell whether the parent died before the death signal was
  // set.
  const pid_t parent = ::getpid();
  const bool verbose = std::getenv("TAVLO_X11_TEST_VERBOSE") != nullptr;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died between fork and prctl would never deliver the signal, so the child quits
    // at once.
    if (::getppid() != parent) ::_exit(127);
    if (pipes) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
    } else {
      ::dup2(devnull, 0);
      // With `inherit_output` the child writes to the test's own output and error streams.
      if (!inherit_output) ::dup2(devnull, 1);
    }
    // Diagnostics of the tools stay out of the test's output unless asked for.
    if (!inherit_output && !verbose) ::dup2(devnull, 2);
    // Xvfb's -displayfd 3 writes here; dup2 clears close-on-exec on the copy, so it survives
    // execve.
    if (extra_fd >= 0) ::dup2(extra_fd, 3);
    ::execve(exe.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  ::close(devnull);
  // Only the parent's ends are kept; closing the child's ends lets the reader see end of file once
  // every writer has gone.
  pid_ = pid;
  if (pipes) {
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  return true;
}

// Polls every 5 ms with WNOHANG so it can time out. A signal death gives 128 plus its number, as a
// shell reports: SIGKILL gives 137. On time-out pid_ is kept so end() can still kill it.
int Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Any other failure, such as ECHILD, forgets the child.
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

void Child::end() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // wait() clears pid_ when it reaps; only a child alive after 3 s gets SIGKILL and a blocking
    // wait.
    if (wait(3s) == -1 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
}

void Child::close_pipes() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  in_ = out_ = -1;
}

void Child::stop() {
  end();
  close_pipes();
}

Xvfb::Xvfb(const std::string& screen, KeyRepeat repeat) {
  // mkdtemp rewrites the XXXXXX in place, hence the writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavlo-x11-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  auth_ = dir_ / "Xauthority";
  // Every failure leaves display_ empty, so ok() is false and error_ says why.
  if (!write_authority(auth_)) {
    error_ = "cannot write the authority file";
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // -noreset keeps the server from resetting when its last client leaves; "-r" turns key
  // auto-repeat off.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-auth", auth_.string(),
                                    "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
  if (repeat == KeyRepeat::Off) argv.push_back("-r");
#if defined(__SANITIZE_THREAD__)
  // Without X shared memory under the thread sanitizer. Its segments are attached with shmat,
  // which the sanitizer does not intercept: a segment can land where a thread that has since
  // ended (one of the web engine's) had memory, whose history the sanitizer still keeps, and a
  // client's first write into it (cairo's, as a window is drawn) is then taken for a race with
  // that thread. The clients draw through the X connection instead: the same drawing, copied.
  argv.insert(argv.end(), {"-extension", "MIT-SHM"});
#endif
  // env() has no DISPLAY yet. The write end is closed here at once, so only the server holds it
  // and its exit ends the read.
  const bool started = server_.start(argv, env(), false, fds[1]);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    error_ = "cannot start Xvfb";
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The 100 ms poll lets the 30 s deadline be checked; errors and time-outs just retry.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // End of file: the server exited or closed the descriptor without a newline.
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    server_.stop();
    return;
  }
  display_ = ":" + number;
  // Clients of this process find the cookie here; DISPLAY is never set, each client is told.
  ::setenv("XAUTHORITY", auth_.c_str(), 1);
}

Xvfb::~Xvfb() {
  server_.stop();
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// Built from scratch: of the caller's environment only PATH passes, and HOME is the server's
// temporary folder.
std::vector<std::string> Xvfb::env(const std::vector<std::string>& extra) const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> out{std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                               "HOME=" + dir_.string(), "XAUTHORITY=" + auth_.string()};
  if (!display_.empty()) out.push_back("DISPLAY=" + display_);
  for (const auto& e : sanitizer_env()) out.push_back(e);
  for (const auto& e : extra) out.push_back(e);
  return out;
}

// Output is dropped; on time-out the status is -1 and the Child destructor kills the program.
int Xvfb::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
  Child child;
  if (!child.start(argv, env(), false)) return -1;
  const int status = child.wait(timeout);
  return status;
}

TestWindow::TestWindow(const Xvfb& x, const std::string& executable) {
  // The first "ready " line carries a decimal number, parsed by stoul after the six-character
  // prefix; a zero would leave ready() false.
  if (!child_.start({executable}, x.env(), true)) return;
  start_reader();
  if (auto line = wait_prefix("ready ", 20s)) window_ = std::stoul(line->substr(6));
}

TestWindow::TestWindow(const Xvfb& x, const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env, const std::string& ready_line) {
  if (!child_.start(argv, x.env(extra_env), true)) return;
  start_reader();
  // Any nonzero value only marks the client as ready.
  if (wait_prefix(ready_line, 30s)) window_ = 1;
}

TestWindow::~TestWindow() {
  // The reader is stopped and joined before the pipe it reads is closed. It is told to stop
  // rather than left to see the end of the output: a process the client started may hold the
  // pipe open after the client is gone.
  child_.end();
  if (wake_[1] >= 0) {
    const char c = 0;
    // One byte wakes the reader's poll on the other end.
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  if (reader_.joinable()) reader_.join();
  child_.close_pipes();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void TestWindow::start_reader() {
  // Without the wake pipe no reader starts, no lines arrive and every wait runs to its time-out.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
    return;
  }
  // Descriptors are captured by value so the thread never reads child_.
  reader_ = std::thread([this, fd = child_.stdout_fd(), wake_fd = wake_[0]] { read_loop(fd, wake_fd); });
}

void TestWindow::read_loop(int fd, int wake_fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake pipe is checked first, so stopping wins over pending output.
    if (fds[1].revents != 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file or an error ends the loop; eof_ then releases every waiter.
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    std::lock_guard lock(mu_);
    // A partial line stays in `pending` until its newline; one still unfinished at end of file is
    // dropped.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines_.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

void TestWindow::send(const std::string& command) {
  const std::string line = command + "\n";
  [[maybe_unused]] ssize_t n = ::write(child_.stdin_fd(), line.data(), line.size());
}

std::optional<std::string> TestWindow::wait_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout,
    size_t from) {
  std::unique_lock lock(mu_);
  std::optional<std::string> found;
  // The predicate rescans from `from` on each wake, so lines already present match at once; it
  // returns on a match, at end of output with nothing found, or on time-out.
  cv_.wait_for(lock, timeout, [&] {
    for (size_t i = from; i < lines_.size(); ++i)
      if (match(lines_[i])) {
        found = lines_[i];
        return true;
      }
    return eof_;
  });
  return found;
}

std::optional<std::string> TestWindow::wait_prefix(const std::string& prefix,
                                                   std::chrono::milliseconds timeout,
                                                   size_t from) {
  // rfind at position 0 tests for a prefix.
  return wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout, from);
}

size_t TestWindow::line_count() {
  std::lock_guard lock(mu_);
  return lines_.size();
}

std::vector<std::string> TestWindow::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

bool TestWindow::command(const std::string& command, const std::string& reply) {
  // The count is taken before sending, so replies to earlier commands are not matched.
  const size_t from = line_count();
  send(command);
  return wait_prefix(reply, 10s, from).has_value();
}

std::optional<std::string> TestWindow::field() {
  std::lock_guard lock(mu_);
  // Newest line first.
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
    if (it->rfind("field ", 0) == 0) return unquote(it->substr(6));
  return std::nullopt;
}

// Drops the first and last characters as quotes; "\n" becomes a newline, "\xHH" one byte, any
// other escaped character itself: "a\x41" quoted gives "aA".
std::string unquote(const std::string& quoted) {
  std::string out;
  if (quoted.size() < 2) return out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    // A backslash just before the closing quote is kept as it is.
    if (c != '\\' || i + 2 >= quoted.size()) {
      out += c;
      continue;
    }
    c = quoted[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'x' && i + 2 < quoted.size()) {
      out += static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<int> rerun_in_private_session(int argc, char** argv, const char* marker_env) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return std::nullopt;
  // The re-executed process has the marker set, which ends the recursion.
  if (std::getenv(marker_env)) return std::nullopt;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavlo-atspi-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path home = tmpl;
  std::filesystem::create_directories(home / "runtime");
  // Owner-only access, as a user's runtime directory requires.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  std::vector<std::string> env = {
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      std::string(marker_env) + "=1"};
  if (const char* verbose = std::getenv("TAVLO_X11_TEST_VERBOSE"))
    env.push_back(std::string("TAVLO_X11_TEST_VERBOSE=") + verbose);
  for (const auto& e : sanitizer_env()) env.push_back(e);
  std::vector<std::string> args = {"dbus-run-session", "--",
                                   std::filesystem::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int rc = 1;
  {
    Child session;
    // Output is inherited so test results show; rc stays 1 if the session cannot start, and a
    // time-out gives -1 with the session killed as `session` leaves scope.
    if (session.start(args, env, false, -1, /*inherit_output=*/true)) rc = session.wait(std::chrono::minutes(10));
  }
  std::error_code ec;
  // Removed only after the session has ended.
  std::filesystem::remove_all(home, ec);
  return rc;
}

// These are the variables dbus-run-session set for this process; pass them as `extra_env` to a
// TestWindow.
std::vector<std::string> private_session_env() {
  std::vector<std::string> out;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
  return out;
}

}  // namespace tavlo::test::x11
