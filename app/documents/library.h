// What the reference-document and template libraries share: the reply of a command that asks
// in a dialog, the name a picked file gives, the id a new payload file takes, and the start-up's
// removal of payload files no entry names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The entries' file names, looked up by a name as the folder gives it.
using FileNames = std::set<std::string, std::less<>>;

// Removes the payload files of `folder` that belong to no entry and gives their paths: regular
// files whose name `id_of` reads as a payload's, that no entry's file name in `named` is, and
// that were last written before `store_file`, so the store was saved after them and did not
// keep them. An add writes its payload before it saves the store and a removal saves the store
// before it deletes the payload: a kill in between leaves such a file, which nothing would ever
// list or remove. The caller vouches that `named` is what `store_file` holds; without that file
// nothing is removed. A symbolic link is neither followed nor removed.
std::vector<std::filesystem::path> remove_orphan_payloads(
    const std::filesystem::path& folder, const std::filesystem::path& store_file, const FileNames& named,
    const std::function<std::optional<std::uint64_t>(std::string_view)>& id_of);

}  // namespace tavlo::app::documents
