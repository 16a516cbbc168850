/*
 * Stores contacts as JSON through the shared store loader and saver, looks them up by normalised
 * name, and splits a "name, body" or "name body" text into a contact and a message body.
 * Resolution first takes a comma as the end of the name, then falls back to the longest contact
 * name the text begins with, among contacts holding the field the send kind needs. normalize_name
 * is the comparison form for find and prefix matching, while remove compares raw names ignoring
 * ASCII case.
 */
#include "core/contacts/contact_store.h"

#include <algorithm>

#include "core/json/nullable.h"
#include "core/storage/store_file.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace tavlo::core::contacts {

namespace {

// Which field a contact must hold to be a recipient: none, an e-mail address or a phone number.
enum class Need { Any, Email, Phone };

bool qualifies(const ContactEntry& c, Need need) {
  switch (need) {
    case Need::Any: return true;
    case Need::Email: return c.email.has_value();
    case Need::Phone: return c.phone.has_value();
  }
  return false;
}

// Lists only lower-case accented letters, so it relies on the lowering normalize_name does first;
// any other character comes back unchanged.
char32_t fold_accent(char32_t c) {
  switch (c) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ñ': return U'n';
    case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return c;
  }
}

// Example with contact "Ana" and text "Ana,": the comma path finds an empty body and is skipped,
// then prefix matching sees "ana" followed by the comma, skips it and returns Ana with an empty
// body. A comma path whose name is unknown or lacks the needed field also falls through to prefix
// matching over the whole text.
std::optional<Resolved> resolve(const ContactStore& store, std::string_view text, Need need) {
  const std::string_view t = text::trim(text);

  // "<name>, <body>": the comma settles where the name ends.
  if (auto comma = t.find(','); comma != std::string_view::npos) {
    const std::string_view body = text::trim(t.substr(comma + 1));
    if (!body.empty()) {
      const ContactEntry* c = store.find(t.substr(0, comma));
      if (c && qualifies(*c, need)) return Resolved{*c, std::string(body)};
    }
  }

  // "<name> <body>": the longest contact name the text begins with; on a tie the later one.
  const std::u32string chars = text::decode(t);
  const std::string normalized = normalize_name(t);
  std::optional<PrefixMatch> best;
  for (const auto& c : store.entries) {
    if (!qualifies(c, need)) continue;
    auto m = name_prefix_match(chars, normalized, c);
    // >= lets a later entry replace an equal-length match, so of two qualifying contacts with the
    // same name the last in entries wins.
    if (m && (!best || m->length >= best->length)) best = m;
  }
  if (!best) return std::nullopt;

  std::size_t start = best->length;
  while (start < chars.size() && !text::is_alphanumeric(chars[start])) ++start;
  const std::string rest = text::encode(std::u32string_view(chars).substr(start));
  return Resolved{*best->contact, std::string(text::trim(rest))};
}

}  // namespace

ContactEntry ContactEntry::from_json(const json::ObjectReader& r) {
  ContactEntry c;
  c.name = r.required<std::string>("name");
  c.email = r.optional<std::string>("email");
  c.phone = r.optional<std::string>("phone");
  return c;
}

json::Json ContactEntry::to_json() const {
  json::Json j = json::Json::object();
  j["name"] = name;
  j["email"] = json::or_null(email);
  j["phone"] = json::or_null(phone);
  return j;
}

ContactStore ContactStore::from_json(const json::ObjectReader& r) {
  ContactStore s;
  s.entries = r.required<std::vector<ContactEntry>>("entries");
  return s;
}

json::Json ContactStore::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& c : entries) list.push_back(c.to_json());
  json::Json j = json::Json::object();
  j["entries"] = std::move(list);
  return j;
}

ContactStore ContactStore::load(const std::filesystem::path& path) {
  return storage::load_store<ContactStore>(path, kLabel, ContactStore{});
}

storage::IoStatus ContactStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kLabel, *this);
}

// Linear scan that normalises every entry on each call; the returned pointer refers into entries
// and is invalidated when entries reallocates or the contact is erased.
const ContactEntry* ContactStore::find(std::string_view name) const {
  const std::string wanted = normalize_name(name);
  for (const auto& c : entries)
    if (normalize_name(c.name) == wanted) return &c;
  return nullptr;
}

bool ContactStore::remove(std::string_view name) {
  const auto before = entries.size();
  // No trimming, accent folding or punctuation dropping here, unlike find.
  std::erase_if(entries, [name](const ContactEntry& c) { return text::eq_ignore_ascii_case(c.name, name); });
  return entries.size() != before;
}

std::optional<Resolved> ContactStore::resolve_send_any(std::string_view text) const {
  return resolve(*this, text, Need::Any);
}
std::optional<Resolved> ContactStore::resolve_send_email(std::string_view text) const {
  return resolve(*this, text, Need::Email);
}
std::optional<Resolved> ContactStore::resolve_send_whatsapp(std::string_view text) const {
  return resolve(*this, text, Need::Phone);
}

std::string normalize_name(std::string_view input) {
  const std::u32string lowered = text::decode(text::to_lower(text::trim(input)));
  std::string out;
  out.reserve(input.size());
  for (char32_t c : lowered) {
    c = fold_accent(c);
    if (text::is_alphanumeric(c) || text::is_whitespace(c)) text::append_utf8(out, c);
  }
  return out;
}

std::optional<PrefixMatch> name_prefix_match(std::u32string_view chars, std::string_view normalized,
                                             const ContactEntry& contact) {
  const std::string m = normalize_name(contact.name);
  const std::size_t k = text::char_count(m);
  // k counts characters, so it indexes chars; k >= chars.size() refuses a text that is only the
  // name. Example: contact "Ana" with "Ana hola" gives k = 3 and chars[3] is a space, so the match
  // length is 3; "Anabel hola" fails because chars[3] is a letter.
  if (k == 0 || k >= chars.size() || !normalized.starts_with(m)) return std::nullopt;
  // The boundary is read from the text as typed: a name must end where a word ends.
  if (text::is_alphanumeric(chars[k])) return std::nullopt;
  return PrefixMatch{&contact, k};
}

bool is_valid_email(std::string_view input) {
  const std::string_view t = text::trim(input);
  const auto at = t.find('@');
  if (at == std::string_view::npos || t.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = t.substr(0, at);
  const std::string_view domain = t.substr(at + 1);
  if (local.empty() || domain.empty()) return false;
  for (char32_t c : text::decode(t))
    if (text::is_whitespace(c)) return false;
  return domain.find('.') != std::string_view::npos && domain.front() != '.' && domain.back() != '.';
}

bool is_valid_phone(std::string_view text) {
  // Counts digits wherever they are, so "+34 600 123 456" has 11 and passes.
  const auto digits = std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits >= 8 && digits <= 15;
}

}  // namespace tavlo::core::contacts
