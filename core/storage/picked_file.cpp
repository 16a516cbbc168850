#include "core/storage/picked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavlo::core::storage {

std::string OpenFailure::describe() const {
  return error == 0 ? std::string("not an ordinary file") : std::generic_category().message(error);
}

Result<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path, int extra_flags) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags));
  if (fd.get() < 0) return Err(OpenFailure{errno});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(OpenFailure{errno});
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return Err(OpenFailure{0});
  // An ordinary file never blocks a read; the flag goes so that nothing downstream sees EAGAIN.
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<crypto::Bytes, PickedFileError> read_picked_file(const std::filesystem::path& path, std::size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return Err(PickedFileError::Unreadable);
  if (file->size > limit) return Err(PickedFileError::TooLarge);

  crypto::Bytes out;
  out.reserve(static_cast<std::size_t>(file->size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file->fd.get(), buf, sizeof buf);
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
