/*
 * Sorts a failed write by its system error number into the kinds the user is told about, and turns
 * a kind into the reason text an issue shows.
 */
#include "core/storage/write_failure.h"

#include <cerrno>

namespace tavlo::core::storage {

WriteFailureKind classify_write_error(const IoError& error) {
  switch (error.os_error()) {
    case ENOSPC:
      return WriteFailureKind::StorageFull;
    case EROFS:
      return WriteFailureKind::ReadOnlyFilesystem;
    case EACCES:
    case EPERM:
      return WriteFailureKind::PermissionDenied;
    default:
      return WriteFailureKind::Unknown;
  }
}

std::string write_failure_reason(WriteFailureKind kind, const IoError& error) {
  switch (kind) {
    case WriteFailureKind::StorageFull: return "write failed: storage full";
    case WriteFailureKind::ReadOnlyFilesystem: return "write failed: read-only filesystem";
    case WriteFailureKind::PermissionDenied: return "write failed: permission denied";
    // Unknown leaves the switch, so its reason carries the error's own text.
    case WriteFailureKind::Unknown: break;
  }
  return "write failed: " + error.text();
}

}  // namespace tavlo::core::storage
