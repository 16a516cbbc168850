// Looking a reference document up by id for those outside the documents' own commands: a copy
// of its entry, taken under the document store's lock, which is released before returning.
#pragma once

#include <cstdint>
#include <optional>

#include "core/documents/document_store.h"

namespace tavlo::app::documents {

// Nothing when no entry has `id` or the document store has not been loaded.
std::optional<core::documents::DocumentEntry> find_document(std::uint64_t id);

}  // namespace tavlo::app::documents
