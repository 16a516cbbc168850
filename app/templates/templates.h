// The template library and document generation. Templates are DOCX files and plain texts kept
// encrypted in templates/ under the labels "template/<id>" and listed in templates.json; they
// are imported through the desktop's open dialog or made from typed text, filled one at a
// time (saved where the user chooses, or answered as text) or in bulk from rows of values
// into a chosen folder. The store keeps each template's last values and rows and the count of
// generated documents that the statistics read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/registry/registry.h"
#include "core/documents/template_failure.h"
#include "core/json/json.h"
#include "core/result.h"
#include "core/templates/template_store.h"

namespace tavlo::app::templates {

// data_dir/templates.
std::filesystem::path templates_folder();

// A copy of the entry with `id`; nothing when there is none or the store is not loaded.
std::optional<core::templates::TemplateEntry> template_get(std::uint64_t id);

// Imports the picked file at `path` under `name`.
core::Result<core::templates::TemplateEntry, core::documents::TemplateFailure> template_add(
    const std::string& name, const std::filesystem::path& path);
// A text template from typed text, both taken verbatim.
core::Result<core::templates::TemplateEntry, core::documents::TemplateFailure> template_add_text(
    const std::string& name, const std::string& content);

// The stored template's content (decrypted, a legacy plain file encrypted in place on the way);
// nothing when it cannot be read back (the reason is the label's storage issue).
std::optional<std::string> read_template_bytes(const core::templates::TemplateEntry& entry);

// One document filled from the template with `values`, written to `destination` (replacing a
// file there only once the whole document is written beside it).
core::Result<void, core::documents::TemplateFailure> template_generate(std::uint64_t id, const core::templates::Values& values,
                                                                   const std::filesystem::path& destination);

// The values of a successful single fill become the template's last values.
void remember_values(std::uint64_t id, const core::templates::Values& values);
// `count` more generated documents, at the current time.
void record_generation(std::uint64_t count);

struct CsvImport {
  std::vector<core::templates::Values> rows;
  bool truncated = false;
  core::json::Json to_json() const;
};
enum class CsvRefusal {
  Unreadable,       // no such template, a file that cannot be read, no CSV text
  NotOrdinaryFile,  // a folder, a pipe, a device or a socket
  TooLarge,         // larger than any picked file is taken
};
// The rows of a CSV file for the template's variables: at most kMaxBulkRows, `truncated` when
// more follow (the file is read no further than the first of them); refused when the
// template, the file or its text is not there, or the file is too large to be read.
core::Result<CsvImport, CsvRefusal> template_import_csv(std::uint64_t id, const std::filesystem::path& path);

inline constexpr std::size_t kMaxBulkRows = 500;

struct RowResult {
  std::size_t row_index = 0;
  std::string file_name;
  bool ok = false;
  std::optional<std::string> reason;  // "fillFailed" or "writeFailed"
};
struct BulkResult {
  std::vector<RowResult> results;
  std::uint64_t succeeded = 0;
  std::string dest_dir;
  core::json::Json to_json() const;
};
// The folder a page names for output, as a path: only an absolute one without a NUL byte, which
// reaches the system whole and means the same whatever the process's working folder; nothing
// for any other text ("" and ".." among them).
std::optional<std::filesystem::path> output_folder(std::string_view text);

// One document per row into `folder` (which is not created), named from `pattern`; nothing
// when there are no rows or too many, the folder is no output_folder, or the template cannot be
// read. Before it writes, the run removes the temporary files that runs of processes no longer
// there (a kill, a crash) left in the folder: our own temporary names of a document only.
std::optional<BulkResult> template_bulk_generate(std::uint64_t id, const std::vector<core::templates::Values>& rows,
                                                 const std::string& pattern, const std::string& folder);

// get_templates, add_template, add_template_from_text, rename_template, remove_template,
// generate_from_template, fill_template_text, import_bulk_csv, pick_bulk_output_folder,
// bulk_generate_from_template, open_bulk_output_folder.
void register_template_commands(bridge::CommandRegistry& registry);

}  // namespace tavlo::app::templates
