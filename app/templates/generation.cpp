// Documents made from templates: one at a time, or one per row into a folder, and the
// template's memory of what was used.
#include <map>
#include <utility>

#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/templates/templates.h"
#include "core/storage/atomic_write.h"
#include "core/storage/nul_free.h"
#include "core/storage/picked_file.h"
#include "core/templates/csv.h"
#include "core/templates/file_names.h"
#include "core/templates/fill.h"
#include "core/text/ascii.h"

namespace tavlo::app::templates {

namespace fs = std::filesystem;
using core::documents::TemplateFailure;
using core::json::Json;
using core::templates::TemplateEntry;
using core::templates::TemplateStore;
using core::templates::Values;

namespace {

std::string_view output_extension(const TemplateEntry& entry) {
  return entry.kind == core::templates::TemplateKind::Docx ? "docx" : "txt";
}

// A name a run may have written: a document of either kind, as build_filename ends them.
bool is_document_name(std::string_view name) {
  const std::string lower = core::text::ascii_lower(name);
  return lower.ends_with(".docx") || lower.ends_with(".txt");
}

core::crypto::Bytes as_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Keys in byte order, so that a reply reads the same however the map was filled.
Json values_json(const Values& values) {
  const std::map<std::string_view, std::string_view> sorted(values.begin(), values.end());
  Json j = Json::object();
  for (const auto& [k, v] : sorted) j[std::string(k)] = v;
  return j;
}

}  // namespace

void remember_values(std::uint64_t id, const Values& values) {
  auto& slot = hub::templates_slot();
  (void)slot.with([&](TemplateStore& store) {
    if (store.set_last_values(id, values)) (void)store.save(slot.path());
    return true;
  });
}

void record_generation(std::uint64_t count) {
  const std::uint64_t now = runtime::unix_now();
  (void)hub::templates_slot().record([&](TemplateStore& store) {
    store.record_generated(count, now);
    return true;
  });
}

core::Result<void, TemplateFailure> template_generate(std::uint64_t id, const Values& values, const fs::path& destination) {
  const auto entry = template_get(id);
  if (!entry) return core::Err(TemplateFailure::Unknown);
  const auto content = read_template_bytes(*entry);
  if (!content) return core::Err(TemplateFailure::StoredTemplateUnavailable);
  const auto filled = core::templates::fill_template(*content, entry->kind, values);
  if (!filled) return core::Err(TemplateFailure::TemplateRewriteFailed);
  if (auto written = core::storage::replace_file(destination, as_bytes(*filled)); !written)
    return core::Err(core::documents::classify_write_failure(written.error()));
  remember_values(id, values);
  record_generation(1);
  return {};
}

Json CsvImport::to_json() const {
  Json list = Json::array();
  for (const auto& row : rows) list.push_back(values_json(row));
  return Json{{"rows", std::move(list)}, {"truncated", truncated}};
}

core::Result<CsvImport, CsvRefusal> template_import_csv(std::uint64_t id, const fs::path& path) {
  const auto entry = template_get(id);
  if (!entry) return core::Err(CsvRefusal::Unreadable);
  // Read only as far as the rows a bulk run takes: the rest of a long file is never held.
  core::templates::CsvReader reader(kMaxBulkRows);
  const auto read =
      core::storage::read_picked_file_in_pieces(path, [&reader](std::string_view piece) { return reader.feed(piece); });
  if (!read) {
    switch (read.error()) {
      case core::storage::PickedFileError::TooLarge: return core::Err(CsvRefusal::TooLarge);
      case core::storage::PickedFileError::NotOrdinaryFile: return core::Err(CsvRefusal::NotOrdinaryFile);
      case core::storage::PickedFileError::Unreadable: break;
    }
    return core::Err(CsvRefusal::Unreadable);
  }
  const auto table = reader.finish();
  if (!table) return core::Err(CsvRefusal::Unreadable);
  CsvImport out;
  out.rows = core::templates::match_csv_to_variables(*table, entry->variables);
  out.truncated = reader.truncated();
  return out;
}

Json BulkResult::to_json() const {
  Json list = Json::array();
  for (const auto& r : results)
    list.push_back(Json{{"rowIndex", r.row_index},
                        {"fileName", r.file_name},
                        {"ok", r.ok},
                        {"reason", r.reason ? Json(*r.reason) : Json(nullptr)}});
  return Json{{"results", std::move(list)}, {"succeeded", succeeded}, {"destDir", dest_dir}};
}

std::optional<fs::path> output_folder(std::string_view text) {
  if (!core::storage::nul_free(text)) return std::nullopt;
  fs::path folder(text);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::optional<BulkResult> template_bulk_generate(std::uint64_t id, const std::vector<Values>& rows,
                                                 const std::string& pattern, const std::string& folder) {
  if (rows.empty() || rows.size() > kMaxBulkRows) return std::nullopt;
  const auto dir = output_folder(folder);
  if (!dir) return std::nullopt;
  const auto entry = template_get(id);
  if (!entry) return std::nullopt;
  const auto content = read_template_bytes(*entry);
  if (!content) return std::nullopt;
  // The user's folder keeps nothing of a run that was killed mid-write; a concurrent run's
  // files belong to a process that still exists and stay.
  (void)core::storage::remove_abandoned_temporaries(*dir, is_document_name);

  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& row : rows) names.push_back(core::templates::build_filename(pattern, row, output_extension(*entry)));
  names = core::templates::dedupe_filenames(names);

  BulkResult result;
  result.dest_dir = folder;
  // A quit stops the run between two documents: what was written is counted and the rows are
  // kept below, instead of the quit waiting for the whole run or cutting it off unsaved.
  const auto quitting = runtime::quitting();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (quitting.stop_requested()) break;
    RowResult r{i, names[i], false, std::nullopt};
    if (const auto filled = core::templates::fill_template(*content, entry->kind, rows[i]); !filled) {
      r.reason = "fillFailed";
    } else if (!core::storage::replace_file(*dir / names[i], as_bytes(*filled))) {
      r.reason = "writeFailed";
    } else {
      r.ok = true;
      ++result.succeeded;
    }
    result.results.push_back(std::move(r));
  }

  auto& slot = hub::templates_slot();
  (void)slot.with([&](TemplateStore& store) {
    if (store.set_last_bulk_rows(id, rows)) (void)store.save(slot.path());
    return true;
  });
  if (result.succeeded > 0) record_generation(result.succeeded);
  return result;
}

}  // namespace tavlo::app::templates
