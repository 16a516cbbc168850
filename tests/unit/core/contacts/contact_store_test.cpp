/*
 * Tests contact handling end to end. normalize_name is the common form for comparing names, and
 * find matches a whole query in that form. The resolve_send methods split a leading contact name
 * from a message body, with email and WhatsApp variants that need an address or a phone. The
 * remaining tests cover email and phone checks, removal by name, strict JSON reading and the round
 * trip through the encrypted contacts file.
 */
#include "core/contacts/contact_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "tests/support/store_dir.h"
#include "core/text/unicode.h"

namespace tavlo::core::contacts {
namespace {

ContactEntry contact(std::string name, std::optional<std::string> email = {},
                     std::optional<std::string> phone = {}) {
  return ContactEntry{std::move(name), std::move(email), std::move(phone)};
}

// Per these rows, normalize_name trims outer whitespace, lower-cases letters including Greek, and
// folds a fixed set of Latin accents but not ç, ã or ø. It drops apostrophes, hyphens and "!" and
// keeps other symbols and inner spacing.
TEST(ContactsNormalize, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  José Müller  ", "jose muller"},
      {"ÑANDÚ", "nandu"},
      {"Àlex Ëve Ïo Ôla Ûrsula", "alex eve io ola ursula"},
      {"O'Brien", "obrien"},
      {"Jean-Luc", "jeanluc"},
      {"Ana !", "ana "},          // the dropped mark leaves the space before it
      {"a  b", "a  b"},           // inner runs are kept
      {"François", "françois"},   // c-cedilla is not folded
      {"João Øre", "joão øre"},
      {"R2-D2 ½", "r2d2 ½"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.out) << c.in;
}

TEST(ContactsFind, AccentsAndCase) {
  ContactStore s;
  s.entries = {contact("José Pérez"), contact("Müller"), contact("Peña"), contact("François")};
  struct Case {
    const char* query;
    const char* found;  // nullptr: none
  };
  // find compares the whole normalised query, so a first name alone misses a two-word name, and
  // "Francois" misses because ç is not folded.
  const Case cases[] = {
      {"jose perez", "José Pérez"}, {"  MULLER ", "Müller"}, {"pena", "Peña"},
      {"PEÑA", "Peña"},             {"Francois", nullptr},   {"José", nullptr},
  };
  for (const auto& c : cases) {
    const ContactEntry* e = s.find(c.query);
    if (c.found) {
      ASSERT_NE(e, nullptr) << c.query;
      EXPECT_EQ(e->name, c.found) << c.query;
    } else {
      EXPECT_EQ(e, nullptr) << c.query;
    }
  }
}

// Chooses which resolve method a row calls.
enum class Variant { Any, Email, WhatsApp };

TEST(ContactsResolve, PrefixCommaAndTies) {
  ContactStore s;
  s.entries = {
      contact("Ana", "ana@example.com"),
      contact("Ana María", std::nullopt, "+34 600 111 222"),
      contact("Bob"),
      contact("bob", "bob@example.com", "600111222"),
      contact("Ñoño", "n@example.com"),
      contact("O'Neil", "o@example.com"),
  };
  struct Case {
    Variant variant;
    const char* text;
    const char* name;  // nullptr: none
    const char* body;
  };
  // The name must sit at the start of the text, stop at a word boundary and be followed by a body.
  // The longest name wins, and the email and WhatsApp variants fall back to the best match that
  // has an address or a phone. Separators such as a colon, a dash or "¿" are stripped from the
  // body.
  const Case cases[] = {
      {Variant::Any, "Ana María hola qué tal", "Ana María", "hola qué tal"},  // the longer name wins
      {Variant::Any, "Ana hola", "Ana", "hola"},
      {Variant::Any, "  ana   hola  ", "Ana", "hola"},
      {Variant::Any, "Ana", nullptr, ""},            // nothing after the name
      {Variant::Any, "Ana,", "Ana", ""},             // comma form needs a body; prefix form takes it
      {Variant::Any, "Anabel hola", nullptr, ""},    // the text continues the word
      {Variant::Any, "Bob, see you", "Bob", "see you"},  // comma form: the first of equal names
      {Variant::Any, "Bob see you", "bob", "see you"},   // prefix form: the later of equal names
      {Variant::Any, "nono: call me", "Ñoño", "call me"},
      {Variant::Any, "Carla, hi", nullptr, ""},
      // The boundary is read from the text as typed: the apostrophe shifts it into the name.
      {Variant::Any, "O'Neil hi", nullptr, ""},
      {Variant::Email, "Ana María hola", "Ana", "María hola"},  // best match has no address
      {Variant::Email, "Bob, see you", "bob", "see you"},        // first "Bob" has no address
      {Variant::WhatsApp, "Ana hola", nullptr, ""},
      {Variant::WhatsApp, "Ana María, hola", "Ana María", "hola"},
      {Variant::WhatsApp, "bob — ¿vienes?", "bob", "vienes?"},
  };
  for (const auto& c : cases) {
    std::optional<Resolved> r;
    switch (c.variant) {
      case Variant::Any: r = s.resolve_send_any(c.text); break;
      case Variant::Email: r = s.resolve_send_email(c.text); break;
      case Variant::WhatsApp: r = s.resolve_send_whatsapp(c.text); break;
    }
    if (!c.name) {
      EXPECT_FALSE(r) << c.text << " -> " << (r ? r->first.name : "");
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->first.name, c.name) << c.text;
    EXPECT_EQ(r->second, c.body) << c.text;
  }
  // What the caller does after a none: find the whole text.
  ASSERT_NE(s.find("Ana"), nullptr);
}

TEST(ContactsPrefixMatch, ReportsCharacterLength) {
  const ContactEntry e = contact("Zoë");
  const std::string t = "zoe ok";
  // The decoded text and its normal form are passed separately; the length counts decoded
  // characters (3 for "zoe"), not bytes.
  auto m = name_prefix_match(text::decode(t), normalize_name(t), e);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->length, 3u);
  EXPECT_EQ(m->contact, &e);
  EXPECT_FALSE(name_prefix_match(U"!!", "", contact("!!")));  // empty normal form never matches
}

TEST(ContactsChecks, Email) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Outer whitespace is trimmed. There must be exactly one "@" with a non-empty local part, and
  // the domain must contain a dot that is neither its first nor its last character. Inner spaces,
  // including a no-break space, fail, but doubled dots inside the domain pass.
  const Case cases[] = {
      {"ana@example.com", true},   {"  ana@example.com\t", true}, {"a@b.c", true},
      {"a@b..c", true},            {"@example.com", false},       {"ana@", false},
      {"ana@@example.com", false}, {"a@b@example.com", false},    {"an a@example.com", false},
      {"ana@exa\u00a0mple.com", false}, {"ana@example", false},   {"ana@.example.com", false},
      {"ana@example.com.", false}, {"", false},                   {"ana.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.text), c.valid) << c.text;
}

TEST(ContactsChecks, Phone) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Only ASCII digits are counted and other characters are ignored; 8 to 15 digits pass, so "+1
  // 555 010" (7) and Arabic-Indic digits fail.
  const Case cases[] = {
      {"12345678", true},           {"1234567", false},          {"+34 (600) 11-22-33", true},
      {"123456789012345", true},    {"1234567890123456", false}, {"", false},
      {"tel: 1 2 3 4 5 6 7 8", true}, {"١٢٣٤٥٦٧٨", false},     {"+1 555 010", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_phone(c.text), c.valid) << c.text;
}

TEST(ContactsRemove, AsciiCaseOnly) {
  ContactStore s;
  // remove compares the full name with A-to-Z case folding only and no trimming, and it deletes
  // every entry that matches.
  s.entries = {contact("José"), contact("ANA"), contact("ana"), contact("Bea")};
  EXPECT_FALSE(s.remove("Jose"));
  EXPECT_FALSE(s.remove("JOSÉ"));  // only A to Z fold
  EXPECT_TRUE(s.remove("José"));
  EXPECT_TRUE(s.remove("Ana"));     // every one of them
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0].name, "Bea");
  EXPECT_FALSE(s.remove(" bea"));
}

TEST(ContactsRead, EntriesRequired) {
  struct Case {
    const char* json;
    bool parses;
  };
  // entries and each entry's name are required. email and phone may be null or absent, a phone
  // must be a string, and unknown keys are ignored.
  const Case cases[] = {
      {R"({"entries":[{"name":"Ana"}]})", true},
      {R"({"entries":[{"name":"Ana","email":null,"phone":"1","nick":"x"}]})", true},
      {R"({})", false},
      {R"({"entries":[{"email":"a@b.c"}]})", false},
      {R"({"entries":[{"name":"Ana","phone":12345678}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read<ContactStore>(c.json).has_value(), c.parses) << c.json;
  // An absent phone is still written, as null.
  EXPECT_EQ(json::compact(contact("Ana", "a@b.c").to_json()), R"({"name":"Ana","email":"a@b.c","phone":null})");
}

class ContactsFile : public test::StoreDirTest {};

TEST_F(ContactsFile, RoundTripThroughTheEncryptedFile) {
  const auto path = dir_ / kFileName;

  ContactStore s;
  s.entries = {contact("José Pérez", "jose@example.com", "+34 600 111 222"), contact("Bob")};
  ASSERT_TRUE(s.save(path));
  const std::string bytes = read_bytes(path);
  // The saved bytes decrypt under the current key, with "contacts" as the second argument, to
  // exactly the pretty JSON of the store.
  auto plain = crypto::decrypt(*crypto::current_key(), "contacts", crypto::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), json::pretty(s.to_json()));
  EXPECT_EQ(ContactStore::load(path), s);

  std::ofstream(path, std::ios::trunc) << R"({"contacts":[]})";  // no "entries": empty store
  EXPECT_EQ(ContactStore::load(path), ContactStore{});
}

}  // namespace
}  // namespace tavlo::core::contacts
