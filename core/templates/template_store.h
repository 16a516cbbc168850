// The index of fill-in templates (templates.json, label "templates"): one entry per DOCX or
// text template in templates/, stored as "<id>.<docx|txt>" under the payload label
// "template/<id>", with the variables found in it, the values of its last single fill and the
// rows of its last bulk generation, plus a count and log of generated documents for the
// monthly statistics. Templates are found by spoken name in the contacts' normal form, first
// exactly, then ignoring white space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/recordings/storage_format.h"
#include "core/storage/io_error.h"
#include "core/templates/placeholders.h"
#include "core/templates/template_kind.h"

namespace tavlo::core::templates {

using recordings::StorageFormat;

inline constexpr std::string_view kFileName = "templates.json";
inline constexpr std::string_view kLabel = "templates";

struct TemplateEntry {
  std::uint64_t id = 0;
  std::string name;
  std::string file_name;
  std::string original_file_name;
  TemplateKind kind = TemplateKind::Docx;
  std::vector<std::string> variables;
  std::uint64_t added_ts = 0;
  Values last_values;
  std::vector<Values> last_bulk_rows;
  StorageFormat storage_format = StorageFormat::Legacy;

  static TemplateEntry from_json(const json::ObjectReader& r);
  // The stored object and the hub's reply object alike (same ten keys in the same order).
  json::Json to_json() const;

  bool operator==(const TemplateEntry&) const = default;
};

struct TemplateStore {
  std::vector<TemplateEntry> items;
  std::uint64_t lifetime_generated = 0;
  std::vector<std::uint64_t> generated_log;

  static TemplateStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;

  // Never fails: a missing, locked or unparsable file gives an empty store.
  static TemplateStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // One more than the largest id, 0 when empty (stays at the maximum rather than wrap; the
  // adding code refuses an id that is in use, see contains()).
  std::uint64_t next_id() const;
  bool contains(std::uint64_t id) const;
  // A copy of the first entry whose name matches `query` (see the header comment).
  std::optional<TemplateEntry> find(std::string_view query) const;
  // Takes out the first entry with `id`; the counters stay.
  std::optional<TemplateEntry> remove(std::uint64_t id);
  // Marks the entry EncryptedV1; true only when that changed something.
  bool mark_encrypted(std::uint64_t id);
  // Replace the entry's last values / last bulk rows whole, each map with the values of the
  // entry's own variables only; false (nothing kept) without the entry.
  bool set_last_values(std::uint64_t id, Values values);
  bool set_last_bulk_rows(std::uint64_t id, std::vector<Values> rows);
  // `count` documents generated at `now`: the count grows and the log gets `count` times.
  void record_generated(std::uint64_t count, std::uint64_t now);

  bool operator==(const TemplateStore&) const = default;
};

}  // namespace tavlo::core::templates
