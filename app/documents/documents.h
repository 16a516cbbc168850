// The reference documents: PDF files and images kept encrypted in documents/ under the labels
// "document/<id>", listed in documents.json, added through the desktop's open dialog, listed,
// renamed, removed and read back for display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/bridge/registry/registry.h"
#include "core/documents/document_store.h"
#include "core/documents/template_failure.h"
#include "core/result.h"

namespace tavlo::app::documents {

// data_dir/documents.
std::filesystem::path documents_folder();

// Copies the picked file at `path` into the library under `name`: the new entry, or why not.
core::Result<core::documents::DocumentEntry, core::documents::TemplateFailure> document_add(
    const std::string& name, const std::filesystem::path& path);

// What get_document_bytes answers: a PDF as bare base64, an image as a data URL with the type
// its bytes show; nothing when there is no such entry or its file cannot be read.
std::optional<std::string> document_bytes(std::uint64_t id);

// get_documents, add_document, rename_document, remove_document, get_document_bytes. (The
// overlay's preview and focus commands are the voice actions'.)
void register_document_commands(bridge::CommandRegistry& registry);

}  // namespace tavlo::app::documents
