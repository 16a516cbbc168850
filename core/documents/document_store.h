// The index of reference documents (documents.json, label "documents"): one entry per PDF or
// image in documents/, stored as "<id>.<extension>" under the payload label "document/<id>",
// plus a count and log of openings for the monthly statistics. Documents are found by spoken
// name in the contacts' normal form, first exactly, then ignoring white space.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/recordings/storage_format.h"
#include "core/storage/io_error.h"

namespace tavlo::core::documents {

using recordings::StorageFormat;

inline constexpr std::string_view kFileName = "documents.json";
inline constexpr std::string_view kLabel = "documents";

enum class DocumentKind { Pdf, Image };

// The kind a picked file's extension (without the dot) gives: pdf; png, jpg, jpeg, heic, heif,
// webp as images; ASCII letter case ignored; nothing for anything else.
std::optional<DocumentKind> from_extension(std::string_view extension);

// The id of a stored document file: "<decimal u64 id>.<extension of a kind>", the extension
// being the text after the last "."; nothing for any other name.
std::optional<std::uint64_t> stored_file_id(std::string_view file_name);
// Whether a file of the documents folder is a stored document (stored_file_id gives an id).
bool is_supported_extension(std::string_view file_name);

struct DocumentEntry {
  std::uint64_t id = 0;
  std::string name;
  std::string file_name;
  DocumentKind kind = DocumentKind::Pdf;
  std::uint64_t added_ts = 0;
  StorageFormat storage_format = StorageFormat::Legacy;

  static DocumentEntry from_json(const json::ObjectReader& r);
  // The stored object and the hub's reply object alike (same six keys in the same order).
  json::Json to_json() const;

  bool operator==(const DocumentEntry&) const = default;
};

struct DocumentStore {
  std::vector<DocumentEntry> items;
  std::uint64_t lifetime_opened = 0;
  std::vector<std::uint64_t> open_log;

  static DocumentStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;

  // Never fails: a missing, locked or unparsable file gives an empty store.
  static DocumentStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // One more than the largest id, 0 when empty; nothing once the largest id is the maximum
  // (core/next_id.h), when the adding code, which names the payload file by id, refuses.
  std::optional<std::uint64_t> next_id() const;
  bool contains(std::uint64_t id) const;
  // The first entry whose name matches `query` (see the header comment).
  const DocumentEntry* find(std::string_view query) const;
  // Counts one showing of a document.
  void record_opened(std::uint64_t now);
  // Marks the first entry with `id` EncryptedV1; false (and no change) when there is none or
  // it already was. Save only on true.
  bool mark_encrypted(std::uint64_t id);
  // Takes out the first entry with `id`; the counters stay.
  std::optional<DocumentEntry> remove(std::uint64_t id);

  bool operator==(const DocumentStore&) const = default;
};

// `text` without any of its Unicode White_Space characters.
std::string strip_whitespace(std::string_view text);

}  // namespace tavlo::core::documents

namespace tavlo::core::json {
template <>
struct EnumNames<documents::DocumentKind> {
  static constexpr std::array names{std::pair{documents::DocumentKind::Pdf, std::string_view("pdf")},
                                    std::pair{documents::DocumentKind::Image, std::string_view("image")}};
};
}  // namespace tavlo::core::json
