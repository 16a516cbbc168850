/*
 * Turns each `TemplateFailure` into the name the hub is sent, and maps storage errors onto these
 * kinds: write errors through `storage::classify_write_error`, picked-file read errors by a single
 * comparison.
 */
#include "core/documents/template_failure.h"

#include "core/storage/write_failure.h"

namespace tavlo::core::documents {

std::string_view failure_name(TemplateFailure failure) {
  // The switch has no default, so a compiler can warn when an enumerator is left out; Unknown, and
  // any value outside the enum, fall through to "Unknown".
  switch (failure) {
    case TemplateFailure::UnsupportedFileType: return "UnsupportedFileType";
    case TemplateFailure::SourceUnreadable: return "SourceUnreadable";
    case TemplateFailure::NotOrdinaryFile: return "NotOrdinaryFile";
    case TemplateFailure::TemplateUnparseable: return "TemplateUnparseable";
    case TemplateFailure::StoredTemplateUnavailable: return "StoredTemplateUnavailable";
    case TemplateFailure::TemplateRewriteFailed: return "TemplateRewriteFailed";
    case TemplateFailure::StorageFull: return "StorageFull";
    case TemplateFailure::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case TemplateFailure::PermissionDenied: return "PermissionDenied";
    case TemplateFailure::Unknown: break;
  }
  return "Unknown";
}

TemplateFailure classify_write_failure(const storage::IoError& error) {
  // Only the three specific write kinds keep their meaning; Unknown, and any value out of range,
  // become `TemplateFailure::Unknown`.
  switch (storage::classify_write_error(error)) {
    case storage::WriteFailureKind::StorageFull: return TemplateFailure::StorageFull;
    case storage::WriteFailureKind::ReadOnlyFilesystem: return TemplateFailure::ReadOnlyFilesystem;
    case storage::WriteFailureKind::PermissionDenied: return TemplateFailure::PermissionDenied;
    case storage::WriteFailureKind::Unknown: break;
  }
  return TemplateFailure::Unknown;
}

TemplateFailure classify_read_failure(storage::PickedFileError error) {
  // Any `PickedFileError` other than NotOrdinaryFile, whatever its cause, is reported as
  // SourceUnreadable.
  return error == storage::PickedFileError::NotOrdinaryFile ? TemplateFailure::NotOrdinaryFile
                                                             : TemplateFailure::SourceUnreadable;
}

}  // namespace tavlo::core::documents
