// What kind of failure a write met, and the issue reason that names it to the user.
#pragma once

#include <string>

#include "core/storage/io_error.h"

namespace tavlo::core::storage {

enum class WriteFailureKind { StorageFull, ReadOnlyFilesystem, PermissionDenied, Unknown };

WriteFailureKind classify_write_error(const IoError& error);

// "write failed: storage full" / "... read-only filesystem" / "... permission denied", or
// "write failed: " and the error's text for anything else.
std::string write_failure_reason(WriteFailureKind kind, const IoError& error);

}  // namespace tavlo::core::storage
