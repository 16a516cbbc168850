#include "platform/linux/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

extern char** environ;

namespace tavlo::platform {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path as execve needs it. The lookup happens here, before forking, because the
// children may only make async-signal-safe calls.
core::Result<std::string> resolve(const std::string& program) {
  if (program.empty()) return core::Err("no program was named");
  if (program.find('/') != std::string::npos) return program;
  const char* env_path = std::getenv("PATH");
  std::string search = env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
  std::string_view rest = search;
  for (;;) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty PATH entry is the current folder
    const std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return core::Err(program + ": not found on PATH");
}


// The program's own process: a fresh signal state (we ignore SIGPIPE and block the termination
// signals in every thread; an exec would keep both), the chosen standard streams, no other
// descriptor of ours. Only async-signal-safe calls from here on.
[[noreturn]] void become_program(const char* path, char* const* argv, char* const* envp, int in, int out,
                                 int err_fd, int report) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigaction(sig, &dfl, nullptr) == 0 || errno != EINVAL) continue;  // SIGKILL and the like refuse
    // The C library keeps two real-time signals for itself and refuses to touch them, but an
    // ignored one is inherited all the same: reset it through the kernel directly.
    struct {
      void (*handler)(int);
      unsigned long flags;
      void (*restorer)();
      std::uint64_t mask;
    } kernel_dfl{SIG_DFL, 0, nullptr, 0};
    (void)syscall(SYS_rt_sigaction, sig, &kernel_dfl, nullptr, sizeof kernel_dfl.mask);
  }
  if (in >= 0) dup2(in, STDIN_FILENO);
  if (out >= 0) dup2(out, STDOUT_FILENO);
  if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
  // Everything above the standard three closes at the exec, the report pipe included, so a
  // successful exec is seen by the parent as the pipe's end.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(path, argv, envp);
  const int err = errno;
  (void)!write(report, &err, sizeof err);
  _exit(127);
}

}  // namespace

core::Status start_detached(const Launch& launch) {
  auto path = resolve(launch.program);
  if (!path) return core::Err(path.error());

  std::vector<std::string> argv_strings{launch.program};
  argv_strings.insert(argv_strings.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_strings = launch.env;
  const std::vector<char*> argv = pointers(argv_strings);
  const std::vector<char*> envp = pointers(env_strings);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return core::Err(launch.program + ": " + std::strerror(errno));
  const int devnull = launch.share_output ? -1 : ::open("/dev/null", O_RDWR | O_CLOEXEC);

  // Two forks: the middle process ends at once, so the program is orphaned to the system's
  // reaper and nobody here has to wait for it. _Fork runs no fork handlers: the children touch
  // nothing those handlers would guard.
  const pid_t middle = ::_Fork();
  if (middle == 0) {
    const pid_t program = ::_Fork();
    if (program == 0) become_program(path->c_str(), argv.data(), envp.data(), devnull, devnull, -1, report[1]);
    if (program < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
    }
    ::_exit(0);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (devnull >= 0) ::close(devnull);
  if (middle < 0) {
    ::close(report[0]);
    return core::Err(launch.program + ": " + std::strerror(fork_error));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return core::Err(launch.program + ": " + std::strerror(err));
  return {};
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

core::Result<std::filesystem::path> current_executable() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return core::Err(std::string("/proc/self/exe: ") + std::strerror(errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return std::filesystem::path(buf);
}

std::optional<std::string> locate_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  auto found = resolve(name);
  if (!found) return std::nullopt;
  return *found;
}

namespace {

// A program that writes without end must not fill our memory: what it says first is what
// explains a failure.
constexpr std::size_t kMaxStandardError = 64 * 1024;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A reader that ends early must not end us through SIGPIPE, whatever the process does with
// the signal: it is held back on this thread while we write, and a pending one is taken.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHold() {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
};

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace

core::Result<ProgramExit> run_program(const ProgramRun& run) {
  auto path = resolve(run.program);
  if (!path) return core::Err(path.error());

  std::vector<std::string> argv_strings{run.program};
  argv_strings.insert(argv_strings.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_strings = current_environment();
  const std::vector<char*> argv = pointers(argv_strings);
  const std::vector<char*> envp = pointers(env_strings);

  int report[2] = {-1, -1}, in[2] = {-1, -1}, err[2] = {-1, -1};
  const auto fail = [&](int e) {
    for (int* fd : {&report[0], &report[1], &in[0], &in[1], &err[0], &err[1]}) close_fd(*fd);
    return core::Err(run.program + ": " + std::strerror(e));
  };
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    return fail(errno);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  SigpipeHold hold;
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    // A group of its own, so that ending it at the time-out also ends what it started.
    ::setpgid(0, 0);
    become_program(path->c_str(), argv.data(), envp.data(), in[0], devnull, err[1], report[1]);
  }
  const int fork_error = errno;
  close_fd(devnull);
  close_fd(report[1]);
  close_fd(in[0]);
  close_fd(err[1]);
  if (pid < 0) return fail(fork_error);
  // Both sides set the group, so a kill of the group never races the child's own call.
  (void)::setpgid(pid, pid);

  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close_fd(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(exec_error);
  }

  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  ProgramExit result;
  std::size_t written = 0;
  if (run.input.empty()) close_fd(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  int status = 0;
  bool ended = false;
  for (;;) {
    if (!ended && in[1] < 0 && err[0] < 0) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) ended = true;
    }
    if (ended) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (in[1] >= 0) fds[count++] = {in[1], POLLOUT, 0};
    if (err[0] >= 0) fds[count++] = {err[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // With both pipes closed only the program's end is awaited, which poll cannot see.
    const int wait_ms = static_cast<int>(std::min<long long>(count ? left : 20, count ? 1000 : 20));
    if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        const ssize_t w = ::write(in[1], run.input.data() + written, run.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) close_fd(in[1]);
      } else {
        char buf[4096];
        const ssize_t r = ::read(err[0], buf, sizeof buf);
        if (r > 0) {
          const std::size_t room = kMaxStandardError - std::min(kMaxStandardError, result.standard_error.size());
          result.standard_error.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(r)));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          close_fd(err[0]);
        }
      }
    }
  }
  close_fd(in[1]);
  close_fd(err[0]);
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else if (!ended) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  result.status = exit_code(status);
  return result;
}

}  // namespace tavlo::platform
