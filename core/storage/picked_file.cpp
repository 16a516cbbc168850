#include "core/storage/picked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/storage/nul_free.h"

namespace tavlo::core::storage {

std::string OpenFailure::describe() const {
  return error == 0 ? std::string("not an ordinary file") : std::generic_category().message(error);
}

Result<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path, int extra_flags) {
  // The system would read the path only up to the NUL, which names another file.
  if (!nul_free(path.native())) return Err(OpenFailure{EINVAL});
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags));
  if (fd.get() < 0) return Err(OpenFailure{errno});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(OpenFailure{errno});
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return Err(OpenFailure{0});
  // An ordinary file never blocks a read; the flag goes so that nothing downstream sees EAGAIN.
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

namespace {

// Opens and checks the file, tells `sized` its size, then hands its bytes to `take` until the
// end or until `take` answers false.
template <class Sized, class Take>
Result<void, PickedFileError> read_pieces(const std::filesystem::path& path, std::size_t limit, Sized sized, Take take) {
  auto file = open_regular_file(path);
  if (!file) return Err(file.error().error == 0 ? PickedFileError::NotOrdinaryFile : PickedFileError::Unreadable);
  if (file->size > limit) return Err(PickedFileError::TooLarge);
  sized(static_cast<std::size_t>(file->size));

  char buf[64 * 1024];
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(file->fd.get(), buf, sizeof buf);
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
