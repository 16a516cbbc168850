/*
 * Copies a document entry out of the store slot under its lock, folding an unloaded store and a
 * missing id into the same empty answer.
 */
#include "app/documents/find_document.h"

#include <algorithm>

#include "app/hub/store_slots.h"

namespace tavlo::app::documents {

std::optional<core::documents::DocumentEntry> find_document(std::uint64_t id) {
  auto found = hub::documents_slot().with([id](core::documents::DocumentStore& store) {
    const auto it = std::find_if(store.items.begin(), store.items.end(),
                                 [id](const core::documents::DocumentEntry& e) { return e.id == id; });
    return it == store.items.end() ? std::nullopt : std::optional(*it);
  });
  return found ? *found : std::nullopt;
}

}  // namespace tavlo::app::documents
