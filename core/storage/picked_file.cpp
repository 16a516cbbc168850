#include "core/storage/picked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/storage/fd.h"
#include "core/storage/nul_free.h"

namespace tavlo::core::storage {

namespace {

// Opens and checks the file, tells `sized` its size, then hands its bytes to `take` until the
// end or until `take` answers false.
template <class Sized, class Take>
Result<void, PickedFileError> read_pieces(const std::filesystem::path& path, std::size_t limit, Sized sized, Take take) {
  if (!nul_free(path.native())) return Err(PickedFileError::Unreadable);
  // Non-blocking, so that opening a pipe nobody writes to does not wait; the flag is dropped
  // again once the file is known to be an ordinary one.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Err(PickedFileError::Unreadable);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Err(PickedFileError::Unreadable);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return Err(PickedFileError::TooLarge);
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  sized(static_cast<std::size_t>(st.st_size));

  char buf[64 * 1024];
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(PickedFileError::Unreadable);
    }
    if (n == 0) break;
    // A file that grew after it was measured is held to the same limit.
    total += static_cast<std::size_t>(n);
    if (total > limit) return Err(PickedFileError::TooLarge);
    if (!take(std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  return {};
}

}  // namespace

Result<crypto::Bytes, PickedFileError> read_picked_file(const std::filesystem::path& path, std::size_t limit) {
  crypto::Bytes out;
  auto read = read_pieces(
      path, limit, [&out](std::size_t size) { out.reserve(size); },
      [&out](std::string_view piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
      });
  if (!read) return Err(read.error());
  return out;
}

Result<void, PickedFileError> read_picked_file_in_pieces(const std::filesystem::path& path,
                                                         const std::function<bool(std::string_view)>& take,
                                                         std::size_t limit) {
  return read_pieces(path, limit, [](std::size_t) {}, take);
}

}  // namespace tavlo::core::storage
