#include "core/storage/picked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/storage/fd.h"
#include "core/storage/nul_free.h"

namespace tavlo::core::storage {

Result<crypto::Bytes, PickedFileError> read_picked_file(const std::filesystem::path& path, std::size_t limit) {
  if (!nul_free(path.native())) return Err(PickedFileError::Unreadable);
  // Non-blocking, so that opening a pipe nobody writes to does not wait; the flag is dropped
  // again once the file is known to be an ordinary one.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Err(PickedFileError::Unreadable);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Err(PickedFileError::Unreadable);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return Err(PickedFileError::TooLarge);
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

  crypto::Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(PickedFileError::Unreadable);
    }
    if (n == 0) break;
    // A file that grew after it was measured is held to the same limit.
    if (out.size() + static_cast<std::size_t>(n) > limit) return Err(PickedFileError::TooLarge);
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace tavlo::core::storage
