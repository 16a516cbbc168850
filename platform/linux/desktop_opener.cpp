#include "platform/linux/desktop_opener.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "core/text/unicode.h"

extern char** environ;

namespace tavlo::platform {
namespace {

// Enough for any message an opener prints; a runaway child must not grow our memory.
constexpr std::size_t kMaxStderr = 64 * 1024;

core::Unexpected<OpenError> not_started(std::string detail) {
  return core::Err(OpenError{OpenError::Kind::NotStarted, std::move(detail), 0});
}

// ---- links and paths: the opener program as a child process

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&a_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a_); }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&a_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a_); }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

// The child starts with the signal state of a fresh process: the application ignores SIGPIPE
// and its threads may block signals, and an exec keeps both, which would leave the opener's
// shell pipelines and Ctrl-C handling behaving unlike they do from a terminal.
void reset_signals(SpawnAttr& attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Reads the child's standard error until the pipe ends or the child itself has exited.
// Waiting for the pipe's end alone is not enough: the opener may start the application as
// a grandchild that inherits the pipe and keeps it open for as long as it runs. Once the
// child has exited, everything it wrote is already in the pipe, so one last drain gets it
// all. Without pidfds (old kernels) poll skips the negative descriptor and we read to the end.
std::string read_stderr(int fd, pid_t child) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd fds[2] = {{fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
  bool exited = false;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // The beginning says what went wrong; the rest is read only to keep the child going.
      out.append(buf, std::min(static_cast<std::size_t>(n), kMaxStderr - out.size()));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || exited) break;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) exited = true;
  }
  if (exit_fd >= 0) ::close(exit_fd);
  return out;
}

// The child's wait status; nothing when it cannot be had (errno says why).
std::optional<int> wait_for(pid_t child) {
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, 0) == child) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

// ---- applications: GIO's registry of desktop applications

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

struct AppListDeleter {
  void operator()(GList* apps) const { g_list_free_full(apps, g_object_unref); }
};

// Case folded and normalised, so "Files", "FILES" and a decomposed "Café" all compare equal.
// A name is user text and may not be valid UTF-8; GLib's folding requires it to be.
std::string fold(std::string_view s) {
  if (s.empty()) return {};
  GText valid(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
  GText folded(g_utf8_casefold(valid.get(), -1));
  GText normal(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_ALL));
  return normal ? std::string(normal.get()) : std::string(folded.get());
}

bool folded_equal(const char* candidate, const std::string& wanted) {
  return candidate && fold(candidate) == wanted;
}

std::string base_name(const char* path) {
  if (!path) return {};
  GText base(g_path_get_basename(path));
  return base.get();
}

GAppInfo* find_app(GList* apps, const std::string& wanted) {
  for (GList* l = apps; l; l = l->next) {
    auto* app = static_cast<GAppInfo*>(l->data);
    if (folded_equal(g_app_info_get_display_name(app), wanted) ||
        folded_equal(g_app_info_get_name(app), wanted)) {
      return app;
    }
  }
  // Only when no name matches: an executable's name is a weaker hint than a shown name.
  for (GList* l = apps; l; l = l->next) {
    auto* app = static_cast<GAppInfo*>(l->data);
    if (fold(base_name(g_app_info_get_executable(app))) == wanted) return app;
  }
  return nullptr;
}

}  // namespace

DesktopOpener::DesktopOpener(std::string program) : program_(std::move(program)) {}

core::Result<void, OpenError> DesktopOpener::open_target(std::string_view target) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return not_started(std::strerror(errno));

  // Standard input and output go to /dev/null: the opener has nothing to read, and an
  // application it starts must neither print into our output (headless mode's output is read
  // by scripts) nor hold that output open after we are gone. The dup2 comes first so that it
  // still finds the pipe when the pipe landed on descriptor 0 or 1.
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  SpawnAttr attr;
  reset_signals(attr);

  const std::string arg(target);
  char* argv[] = {const_cast<char*>(program_.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program_.c_str(), actions.get(), attr.get(), argv, environ);
  ::close(err[1]);  // else the pipe never ends while we read it
  if (rc != 0) {
    ::close(err[0]);
    return not_started(std::strerror(rc));
  }
  const std::string errors = read_stderr(err[0], pid);
  ::close(err[0]);

  // A status that cannot be had (the application reaps all children itself) is a system
  // error like a failed start, not a verdict of the opener's.
  const std::optional<int> status = wait_for(pid);
  if (!status) return not_started(std::strerror(errno));
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  const std::string text = core::text::encode(core::text::decode(errors));
  return core::Err(OpenError{OpenError::Kind::Failed, std::string(core::text::trim(text)), code});
}

core::Result<void, OpenError> DesktopOpener::open_app(std::string_view name) {
  const std::string wanted = fold(name);
  // An empty name would match every application that has no executable.
  if (wanted.empty()) return not_started("no application name was given");
  const std::unique_ptr<GList, AppListDeleter> apps(g_app_info_get_all());
  GAppInfo* app = find_app(apps.get(), wanted);
  if (!app) {
    const std::string shown = core::text::encode(core::text::decode(name));
    return not_started("no installed application is named \"" + shown + "\"");
  }

  GError* error = nullptr;
  if (!g_app_info_launch(app, nullptr, nullptr, &error)) {
    std::string why = error && error->message ? error->message : "the launch failed";
    if (error) g_error_free(error);
    return not_started(std::move(why));
  }
  return {};
}

}  // namespace tavlo::platform
