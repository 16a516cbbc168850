#include "platform/linux/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The program's own process: a fresh signal state (we ignore SIGPIPE and block the termination
// signals in every thread; an exec would keep both), the chosen standard streams, no other
// descriptor of ours. Only async-signal-safe calls from here on.
[[noreturn]] void become_program(const char* path, char* const* argv, char* const* envp, int devnull,
                                 int report) {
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
  if (devnull >= 0) {
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
  }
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
    if (program == 0) become_program(path->c_str(), argv.data(), envp.data(), devnull, report[1]);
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

}  // namespace tavlo::platform
