// Contacts as the rest of the application reaches them: through the contact store's slot
// (contacts.json, label "contacts"). Names match ignoring ASCII letter case only and are never
// trimmed; an e-mail address or phone number that fails its check is left out, not refused.
// Every change is saved; one whose save fails is undone and answered false.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/contacts/contact_store.h"

namespace tavlo::app::contacts {

using core::contacts::ContactEntry;
using core::contacts::ContactStore;

// A copy of every contact in store order; nothing while the store is not loaded.
std::optional<std::vector<ContactEntry>> list_contacts();

// Adds a contact, or fills in the e-mail and phone given of the first contact with a matching
// name (a value not given keeps the old one; the stored name stays). Saves. False while the
// store is not loaded or when the save failed.
bool add_contact_entry(std::string_view name, std::optional<std::string_view> email,
                       std::optional<std::string_view> phone);

// Edits the first contact named `old_name`: renames it and replaces both its e-mail and phone
// (a value missing or invalid clears it). When `new_name` belongs to another contact, that one
// takes the e-mail and phone and keeps its own name, and the edited one goes. Saves; false
// when no contact has `old_name`, the store is not loaded or the save failed.
bool update_contact_entry(std::string_view old_name, std::string_view new_name,
                          std::optional<std::string_view> email, std::optional<std::string_view> phone);

// Removes every contact whose name matches; false when none did, the store is not loaded or
// the save failed.
bool remove_contact(std::string_view name);

}  // namespace tavlo::app::contacts
