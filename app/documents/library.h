// What the reference-document and template libraries share: the reply of a command that asks
// in a dialog, the name a picked file gives, and the id a new payload file takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/documents/template_failure.h"
#include "core/json/json.h"

namespace tavlo::app::documents {

// {"outcome": "Success", "value": v}, {"outcome": "Cancelled"}, {"outcome": "Failed", "value":
// the failure's name}.
core::json::Json success(core::json::Json value);
core::json::Json cancelled();
core::json::Json failed(core::documents::TemplateFailure failure);

// The picked file's name without its last extension; `fallback` when there is none or it is
// not UTF-8.
std::string stem_or(const std::filesystem::path& path, std::string_view fallback);
// The picked file's extension without the dot; nothing when there is none or it is not UTF-8.
std::optional<std::string> utf8_extension(const std::filesystem::path& path);

// The id for a new payload file: `next` (the store's next id), except that while the store's
// label is locked its entries are unknown, so an id whose payload file already lies in
// `folder` (read by `id_of`) is skipped rather than overwritten. Nothing when no id is left.
std::optional<std::uint64_t> payload_id(std::optional<std::uint64_t> next, std::string_view store_label,
                                        const std::filesystem::path& folder,
                                        const std::function<std::optional<std::uint64_t>(std::string_view)>& id_of);

}  // namespace tavlo::app::documents
