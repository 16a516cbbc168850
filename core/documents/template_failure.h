// Why an operation on a reference document or a template failed, as the hub is told: one of
// ten kinds, sent by name. Write errors map onto the four kinds of a failed write, and a picked
// file that could not be read onto the two kinds of a failed read.
#pragma once

#include <string_view>

#include "core/storage/io_error.h"
#include "core/storage/picked_file.h"

namespace tavlo::core::documents {

enum class TemplateFailure {
  UnsupportedFileType,
  SourceUnreadable,
  NotOrdinaryFile,  // the picked path is a folder, a pipe, a device or a socket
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

// NotOrdinaryFile for a pick that is no ordinary file, SourceUnreadable for any other.
TemplateFailure classify_read_failure(storage::PickedFileError error);

}  // namespace tavlo::core::documents
