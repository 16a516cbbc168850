#include "worker/parent_watch.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/model/worker_parent.h"

namespace tavlo::worker {

void end_with_parent() {
  const char* named = std::getenv(core::model::kWorkerParentFdVariable);
  if (!named) return;
  const std::string text = named;
  ::unsetenv(core::model::kWorkerParentFdVariable);
  int fd = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (ec != std::errc() || end != text.data() + text.size() || fd < 0) return;
  // The pipe carries no data: it only ever reports its writer's end (POLLHUP), or a descriptor
  // that was never a pipe (POLLNVAL, POLLERR), which ends the worker as well rather than leave
  // it unwatched.
  std::thread([fd] {
    for (;;) {
      pollfd p{fd, 0, 0};
      const int ready = ::poll(&p, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0) ::_exit(0);
    }
  }).detach();
}

}  // namespace tavlo::worker
