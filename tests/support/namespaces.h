// Whether this system lets a process make namespaces of its own. Some refuse them outright: a
// container without the right to, a kernel built without them, a sysctl that allows none for
// users. A test that needs one is skipped there with the reason, instead of failing for
// something that is not the code's fault.
#pragma once

#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace tavlo::test {

// Why the system refuses namespaces of the kinds in `flags` (as unshare(2) takes them); none
// when it makes them, or fails for a reason that is no refusal (the test then runs and says
// what went wrong). Tried in a child, which ends at once, so that this process stays where it is.
inline std::optional<std::string> namespaces_refused(int flags) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) ::_exit(::unshare(flags) == 0 ? 0 : errno);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return std::nullopt;
  const int error = WEXITSTATUS(status);
  // EPERM: no right to (a container's seccomp policy, no user namespaces for users); EINVAL: a
  // kernel without that kind; ENOSPC: a limit of none (user.max_user_namespaces=0).
  if (error != EPERM && error != EINVAL && error != ENOSPC) return std::nullopt;
  return std::string("this system refuses the namespaces the test needs (unshare: ") + std::strerror(error) + ")";
}

}  // namespace tavlo::test
