// Reading a file the user picked in a dialog (a reference document, a template, a CSV file)
// or named as an attachment: whole, or piece by piece for a reader that may stop early, but
// only once it is known to be an ordinary file of a size the application takes. A device or a
// pipe (which could stream for ever, or never open) and an oversized file are refused before a
// byte of them is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/crypto/container.h"
#include "core/result.h"
#include "core/storage/fd.h"

namespace tavlo::core::storage {

// The largest picked file: the largest part a DOCX template may hold when unpacked, which is
// also far beyond any reference document or CSV file a person keeps.
inline constexpr std::size_t kMaxPickedFileBytes = std::size_t{256} << 20;

// An ordinary file open for reading (blocking, at its start) and its size when it was opened.
struct RegularFile {
  Fd fd;
  std::uint64_t size = 0;
};

// Why a file was not opened: the system's error number, or 0 when the path names something
// other than an ordinary file (a folder, a pipe, a device, a socket).
struct OpenFailure {
  int error = 0;
  std::string describe() const;
};

// Opens `path` for reading without waiting on whatever is there: opening a pipe that nobody
// writes to would block for ever, so the type is checked on a descriptor opened non-blocking.
// `extra_flags` are added to the open (O_NOFOLLOW). A path holding a NUL byte is refused
// (EINVAL) before it reaches the system.
Result<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path, int extra_flags = 0);

enum class PickedFileError {
  Unreadable,       // missing, not permitted, a path holding a NUL byte, or a read error
  NotOrdinaryFile,  // there, but a folder, a pipe, a device or a socket
  TooLarge,         // above the limit
};

Result<crypto::Bytes, PickedFileError> read_picked_file(const std::filesystem::path& path,
                                                        std::size_t limit = kMaxPickedFileBytes);

// The same file handed to `take` in pieces of at most 64 KiB, in order; reading stops, with
// no error, as soon as `take` answers false, so only what it wanted is ever read or held.
Result<void, PickedFileError> read_picked_file_in_pieces(const std::filesystem::path& path,
                                                         const std::function<bool(std::string_view)>& take,
                                                         std::size_t limit = kMaxPickedFileBytes);

}  // namespace tavlo::core::storage
