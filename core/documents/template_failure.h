// Why an operation on a reference document or a template failed, as the hub is told: one of
// nine kinds, sent by name. Write errors map onto the four kinds of a failed write.
#pragma once

#include <string_view>

#include "core/storage/io_error.h"

namespace tavlo::core::documents {

enum class TemplateFailure {
  UnsupportedFileType,
  SourceUnreadable,
  TemplateUnparseable,
  StoredTemplateUnavailable,
  TemplateRewriteFailed,
  StorageFull,
  ReadOnlyFilesystem,
  PermissionDenied,
  Unknown,
};

// "UnsupportedFileType", ..., "Unknown".
std::string_view failure_name(TemplateFailure failure);

// StorageFull, ReadOnlyFilesystem, PermissionDenied, or Unknown for any other error.
TemplateFailure classify_write_failure(const storage::IoError& error);

}  // namespace tavlo::core::documents
