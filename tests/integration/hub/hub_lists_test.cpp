// Notes, contacts, the dictionary and snippets over the bridge on a fresh data folder, with the
// exact replies the hub's pages read; and every hub command before start-up has loaded its
// store.
#include <gtest/gtest.h>

#include <chrono>

#include "app/hub/commands.h"
#include "core/contacts/contact_store.h"
#include "core/dictionary/dictionary_store.h"
#include "core/notes/note_store.h"
#include "core/snippets/snippet_store.h"
#include "tests/integration/hub/hub_harness.h"

namespace tavlo::test {
namespace {

using core::json::Json;

class HubLists : public HubOverHttp {
 protected:
  void SetUp() override { start(); }
};

TEST_F(HubLists, NotesAreKeptAsWrittenAndStampedWhenChanged) {
  EXPECT_EQ(call("add_note", {{"text", ""}}),
            R"(ok {"id":0,"title":"","text":"","tag":null,"created_ts":1700000000,"updated_ts":1700000000})");
  wall_->set_unix(kStartUnix + 60);
  EXPECT_EQ(call("update_note", {{"id", 0}, {"text", " first draft "}}), "ok true");
  EXPECT_EQ(call("set_note_title", {{"id", 0}, {"title", "Plans"}}), "ok true");
  EXPECT_EQ(call("set_note_tag", {{"id", 0}, {"tag", ""}}), "ok true");
  EXPECT_EQ(call("get_notes"),
            R"(ok [{"id":0,"title":"Plans","text":" first draft ","tag":"","created_ts":1700000000,"updated_ts":1700000060}])");
  EXPECT_EQ(call("set_note_tag", {{"id", 0}, {"tag", nullptr}}), "ok true");
  EXPECT_EQ(value("get_notes")[0]["tag"], nullptr);
  for (const char* command : {"update_note", "set_note_title"})
    EXPECT_EQ(call(command, {{"id", 4}, {"text", "x"}, {"title", "x"}}), "ok false") << command;
  EXPECT_EQ(call("set_note_tag", {{"id", 4}, {"tag", "x"}}), "ok false");

  EXPECT_EQ(value("add_note", {{"text", "second"}})["id"], 1);
  EXPECT_EQ(call("remove_note", {{"id", 1}}), "ok true");
  EXPECT_EQ(call("remove_note", {{"id", 1}}), "ok false");
  EXPECT_EQ(value("add_note", {{"text", "third"}})["id"], 1);
  EXPECT_EQ(call("note_card_closed"), "ok null");
  const auto saved = core::notes::NoteStore::load(data_file("canvas.json"));
  EXPECT_EQ(saved.notes.size(), 2u);
  EXPECT_EQ(saved.lifetime_created, 3u);
}

TEST_F(HubLists, ContactsMergeByNameWithTheirAddressesChecked) {
  EXPECT_EQ(call("add_contact", {{"name", "Ana"}, {"email", "ana@example"}, {"phone", "1234567"}}), "ok null");
  EXPECT_EQ(call("get_contacts"), R"(ok [{"name":"Ana","email":null,"phone":null}])");
  EXPECT_EQ(call("add_contact", {{"name", "ANA"}, {"email", " ana@example.com "}, {"phone", "600-123-456-789-012"}}), "ok null");
  EXPECT_EQ(call("add_contact", {{"name", "ana"}, {"email", nullptr}}), "ok null");
  EXPECT_EQ(call("get_contacts"), R"(ok [{"name":"Ana","email":" ana@example.com ","phone":"600-123-456-789-012"}])");

  EXPECT_EQ(call("add_contact", {{"name", "Bea"}, {"phone", "+34 600 111 222"}}), "ok null");
  EXPECT_EQ(call("update_contact", {{"oldName", "bea"}, {"newName", "ANA"}, {"email", "b@example.org"}}), "ok true");
  EXPECT_EQ(call("get_contacts"), R"(ok [{"name":"Ana","email":"b@example.org","phone":null}])");
  EXPECT_EQ(call("update_contact", {{"oldName", "Nobody"}, {"newName", "X"}}), "ok false");
  EXPECT_EQ(call("update_contact", {{"oldName", "ana"}, {"newName", "Ana María"}, {"phone", "600111222"}}), "ok true");
  EXPECT_EQ(call("get_contacts"), R"(ok [{"name":"Ana María","email":null,"phone":"600111222"}])");
  // ASCII letters fold; the "í" is written alike in both.
  EXPECT_EQ(call("remove_contact", {{"name", "ANA MARíA"}}), "ok null");
  EXPECT_EQ(call("get_contacts"), "ok []");
  EXPECT_EQ(call("remove_contact", {{"name", "nobody"}}), "ok null");
  EXPECT_TRUE(core::contacts::ContactStore::load(data_file("contacts.json")).entries.empty());
}

TEST_F(HubLists, DictionaryAndSnippetsUpsertAndRename) {
  EXPECT_EQ(call("add_dictionary_entry", {{"correct", "Tavlo"}, {"mishears", {"tablo", "tablo"}}}), "ok null");
  EXPECT_EQ(call("add_dictionary_entry", {{"correct", "TAVLO"}, {"mishears", {"TABLO", "table oh"}}}), "ok null");
  EXPECT_EQ(call("add_dictionary_entry", {{"correct", "Kobu"}, {"mishears", {"cobo"}}}), "ok null");
  EXPECT_EQ(call("get_dictionary"),
            R"(ok [{"correct":"Tavlo","mishears":["tablo","tablo","table oh"],"auto":false},)"
            R"({"correct":"Kobu","mishears":["cobo"],"auto":false}])");
  EXPECT_EQ(call("update_dictionary_entry", {{"oldCorrect", "kobu"}, {"newCorrect", "KOBU"}, {"mishears", {"ko boo"}}}), "ok true");
  EXPECT_EQ(call("update_dictionary_entry", {{"oldCorrect", "tavlo"}, {"newCorrect", "kobu"}, {"mishears", {"KO BOO", "cab"}}}),
            "ok true");
  EXPECT_EQ(call("get_dictionary"), R"(ok [{"correct":"KOBU","mishears":["ko boo","cab"],"auto":false}])");
  EXPECT_EQ(call("update_dictionary_entry", {{"oldCorrect", "none"}, {"newCorrect", "x"}, {"mishears", Json::array()}}), "ok false");
  EXPECT_EQ(call("remove_dictionary_entry", {{"correct", "none"}}), "ok null");
  EXPECT_EQ(call("add_dictionary_entry", {{"correct", "x"}, {"mishears", "not a list"}}).rfind("error ", 0), 0u);

  EXPECT_EQ(call("add_snippet", {{"trigger", "My Sig"}, {"expansion", "Best, Ana"}}), "ok null");
  EXPECT_EQ(call("add_snippet", {{"trigger", "my sig"}, {"expansion", "Cheers, Ana"}}), "ok null");
  EXPECT_EQ(call("add_snippet", {{"trigger", "addr"}, {"expansion", "1 Main St"}}), "ok null");
  EXPECT_EQ(call("get_snippets"),
            R"(ok [{"trigger":"My Sig","expansion":"Cheers, Ana"},{"trigger":"addr","expansion":"1 Main St"}])");
  EXPECT_EQ(call("update_snippet", {{"oldTrigger", "ADDR"}, {"newTrigger", "home"}, {"expansion", "2 Main St"}}), "ok true");
  EXPECT_EQ(call("update_snippet", {{"oldTrigger", "home"}, {"newTrigger", "MY SIG"}, {"expansion", "Yours"}}), "ok true");
  EXPECT_EQ(call("get_snippets"), R"(ok [{"trigger":"My Sig","expansion":"Yours"}])");
  EXPECT_EQ(call("update_snippet", {{"oldTrigger", "home"}, {"newTrigger", "x"}, {"expansion", "y"}}), "ok false");
  EXPECT_EQ(call("remove_snippet", {{"trigger", "my sig"}}), "ok null");
  EXPECT_EQ(call("remove_snippet", {{"trigger", "my sig"}}), "ok null");
  EXPECT_EQ(call("get_snippets"), "ok []");

  EXPECT_EQ(core::dictionary::DictionaryStore::load(data_file("dictionary.json")).entries.size(), 1u);
  EXPECT_TRUE(core::snippets::SnippetStore::load(data_file("snippets.json")).entries.empty());
}

// Before start-up has loaded the stores: empty lists, false and null, and nothing written.
class HubBeforeStartUp : public HubOverHttp {
 protected:
  void SetUp() override { app::hub::register_hub_commands(bridge_.dispatcher); }
};

TEST_F(HubBeforeStartUp, CommandsAnswerEmptyAndChangeNothing) {
  for (const char* listing : {"get_tasks", "get_notes", "get_contacts", "get_dictionary", "get_snippets", "get_tags"})
    EXPECT_EQ(call(listing), "ok []") << listing;
  EXPECT_EQ(call("get_history", {{"limit", 10}}), "ok []");
  EXPECT_EQ(call("add_task", {{"text", "a"}}), "ok null");
  EXPECT_EQ(call("add_note", {{"text", "a"}}), "ok null");
  EXPECT_EQ(call("set_task_done", {{"id", 0}, {"done", true}}), "ok false");
  EXPECT_EQ(call("update_contact", {{"oldName", "a"}, {"newName", "b"}}), "ok false");
  EXPECT_EQ(call("add_contact", {{"name", "a"}}), "ok null");
  EXPECT_EQ(call("add_snippet", {{"trigger", "a"}, {"expansion", "b"}}), "ok null");
  EXPECT_EQ(call("clear_history"), "ok null");
  EXPECT_EQ(call("load_more_history", {{"tag", "work"}, {"offset", 0}}),
            R"(ok {"kind":"history","tag":"work","query":null,"items":[],"more":0})");
  EXPECT_EQ(value("get_monthly_stats", {{"year", 2024}, {"month", 3}, {"tzOffsetMinutes", 0}})["total_words"], 0);
  EXPECT_FALSE(std::filesystem::exists(data_file("")));
}

}  // namespace
}  // namespace tavlo::test
