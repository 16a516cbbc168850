// The user's contacts (contacts.json, label "contacts") and the resolution of a spoken
// recipient: "<name>, <message>" or "<name> <message>" is split into the contact the words
// begin with and the message body. Names compare in the form normalize_name gives, which the
// document and template lookups by spoken name share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/storage/io_error.h"

namespace tavlo::core::contacts {

inline constexpr std::string_view kFileName = "contacts.json";
inline constexpr std::string_view kLabel = "contacts";

struct ContactEntry {
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> phone;

  static ContactEntry from_json(const json::ObjectReader& r);
  json::Json to_json() const;

  bool operator==(const ContactEntry&) const = default;
};

// A resolved recipient: the contact and the message body (possibly empty).
using Resolved = std::pair<ContactEntry, std::string>;

struct ContactStore {
  std::vector<ContactEntry> entries;

  static ContactStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;

  // Never fails: a missing, locked or unparsable file gives an empty store.
  static ContactStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // The first contact whose normalised name equals the normalised `name`.
  const ContactEntry* find(std::string_view name) const;
  // Removes every contact whose name equals `name` ignoring ASCII case only.
  bool remove(std::string_view name);

  std::optional<Resolved> resolve_send_any(std::string_view text) const;
  // As above, among contacts with an e-mail address / a phone number only.
  std::optional<Resolved> resolve_send_email(std::string_view text) const;
  std::optional<Resolved> resolve_send_whatsapp(std::string_view text) const;

  bool operator==(const ContactStore&) const = default;
};

// Trimmed, fully lower-cased, common Latin accents folded (à á â ä -> a ... ñ -> n), and
// every character that is neither a letter, a digit nor white space dropped. Inner white space
// is kept as it is, so the result can hold runs of spaces or a space at either end.
std::string normalize_name(std::string_view text);

struct PrefixMatch {
  const ContactEntry* contact = nullptr;
  std::size_t length = 0;  // characters of the contact's normalised name
};

// Whether `normalized` (the normal form of the trimmed text whose characters are `chars`)
// begins with the contact's normalised name, followed in `chars` by something that is not a
// letter or digit.
std::optional<PrefixMatch> name_prefix_match(std::u32string_view chars, std::string_view normalized,
                                             const ContactEntry& contact);

bool is_valid_email(std::string_view text);
// 8 to 15 ASCII digits, whatever else surrounds them.
bool is_valid_phone(std::string_view text);

}  // namespace tavlo::core::contacts
