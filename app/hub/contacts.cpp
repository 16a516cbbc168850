/*
 * Reads go through the contacts slot's with and changes through its mutate; the bool each mutate
 * lambda returns is the answer. find_named takes the first contact whose name matches ignoring
 * ASCII case, so a later contact with the same name is never edited.
 */
#include "app/hub/contacts.h"

#include <algorithm>
#include <string>

#include "app/hub/store_slots.h"
#include "core/text/ascii.h"

namespace tavlo::app::contacts {

namespace {

std::optional<std::string> valid_email(std::optional<std::string_view> email) {
  if (!email || !core::contacts::is_valid_email(*email)) return std::nullopt;
  return std::string(*email);
}

std::optional<std::string> valid_phone(std::optional<std::string_view> phone) {
  if (!phone || !core::contacts::is_valid_phone(*phone)) return std::nullopt;
  return std::string(*phone);
}

std::vector<ContactEntry>::iterator find_named(std::vector<ContactEntry>& entries, std::string_view name) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const ContactEntry& c) { return core::text::eq_ignore_ascii_case(c.name, name); });
}

}  // namespace

std::optional<std::vector<ContactEntry>> list_contacts() {
  return hub::contacts_slot().with([](ContactStore& s) { return s.entries; });
}

bool add_contact_entry(std::string_view name, std::optional<std::string_view> email,
                       std::optional<std::string_view> phone) {
  return hub::contacts_slot().mutate([&](ContactStore& s) {
    // Validation happens up front, so an invalid value is nullopt here. In add that keeps the old
    // value; in update it clears it.
    auto mail = valid_email(email);
    auto tel = valid_phone(phone);
    if (auto it = find_named(s.entries, name); it != s.entries.end()) {
      if (mail) it->email = std::move(mail);
      if (tel) it->phone = std::move(tel);
    } else {
      // A new contact keeps the name exactly as given, untrimmed.
      s.entries.push_back(ContactEntry{std::string(name), std::move(mail), std::move(tel)});
    }
    return true;
  });
}

bool update_contact_entry(std::string_view old_name, std::string_view new_name,
                          std::optional<std::string_view> email, std::optional<std::string_view> phone) {
  return hub::contacts_slot().mutate([&](ContactStore& s) {
    auto mail = valid_email(email);
    auto tel = valid_phone(phone);
    const auto edited = find_named(s.entries, old_name);
    if (edited == s.entries.end()) return false;
    // new_name may find the edited contact itself, for example when renaming "ana" to "ANA"; that
    // case is a plain rename.
    const auto other = find_named(s.entries, new_name);
    if (other != s.entries.end() && other != edited) {
      other->email = std::move(mail);
      other->phone = std::move(tel);
      // The other contact has already taken the values, so erasing the edited one loses nothing;
      // `other` is not used after the erase.
      s.entries.erase(edited);
    } else {
      edited->name = std::string(new_name);
      edited->email = std::move(mail);
      edited->phone = std::move(tel);
    }
    return true;
  });
}

bool remove_contact(std::string_view name) {
  return hub::contacts_slot().mutate([&](ContactStore& s) { return s.remove(name); });
}

}  // namespace tavlo::app::contacts
