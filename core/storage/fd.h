// A file descriptor that is closed when it goes out of scope, for the few places that need
// what streams do not offer (O_NOFOLLOW, pread/pwrite at an offset, fsync).
#pragma once

#include <unistd.h>

namespace tavlo::core::storage {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace tavlo::core::storage
