// Notes, contacts, the dictionary and snippets over the bridge on a fresh data folder, with the
// exact replies the hub's pages read; every hub command before start-up has loaded its store;
// and every hub change whose save fails.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/hub/commands.h"
#include "app/hub/store_slots.h"
#include "core/cloud_history/cloud_history_store.h"
#include "core/contacts/contact_store.h"
#include "core/dictionary/dictionary_store.h"
#include "core/notes/note_store.h"
#include "core/snippets/snippet_store.h"
#include "core/stats/stats_store.h"
#include "core/tasks/task_store.h"
#include "tests/integration/hub/hub_harness.h"

namespace tavlo::test {
namespace {

using core::json::Json;

// Starts the application with default settings, so every store is loaded before each test.
class HubLists : public HubOverHttp {
 protected:
  void SetUp() override { start(); }
};

// An empty note is accepted. Its created and updated stamps are the wall clock's kStartUnix.
TEST_F(HubLists, NotesAreKeptAsWrittenAndStampedWhenChanged) {
  EXPECT_EQ(call("add_note", {{"text", ""}}),
            R"(ok {"id":0,"title":"","text":"","tag":null,"created_ts":1700000000,"updated_ts":1700000000})");
  // Moving the wall clock 60 s shows that changes restamp updated_ts while created_ts stays.
  wall_->set_unix(kStartUnix + 60);
  // Note text is kept as written, surrounding spaces included.
  EXPECT_EQ(call("update_note", {{"id", 0}, {"text", " first draft "}}), "ok true");
  EXPECT_EQ(call("set_note_title", {{"id", 0}, {"title", "Plans"}}), "ok true");
  // An empty tag is kept as "", distinct from a null tag, which clears it.
  EXPECT_EQ(call("set_note_tag", {{"id", 0}, {"tag", ""}}), "ok true");
  EXPECT_EQ(call("get_notes"),
            R"(ok [{"id":0,"title":"Plans","text":" first draft ","tag":"","created_ts":1700000000,"updated_ts":1700000060}])");
  EXPECT_EQ(call("set_note_tag", {{"id", 0}, {"tag", nullptr}}), "ok true");
  EXPECT_EQ(value("get_notes")[0]["tag"], nullptr);
  // There is no note 4. One argument object carries both text and title so it serves both
  // commands.
  for (const char* command : {"update_note", "set_note_title"})
    EXPECT_EQ(call(command, {{"id", 4}, {"text", "x"}, {"title", "x"}}), "ok false") << command;
  EXPECT_EQ(call("set_note_tag", {{"id", 4}, {"tag", "x"}}), "ok false");

  EXPECT_EQ(value("add_note", {{"text", "second"}})["id"], 1);
  EXPECT_EQ(call("remove_note", {{"id", 1}}), "ok true");
  // A second removal of the same id finds nothing.
  EXPECT_EQ(call("remove_note", {{"id", 1}}), "ok false");
  // After note 1 was removed, the next note takes id 1 again.
  EXPECT_EQ(value("add_note", {{"text", "third"}})["id"], 1);
  EXPECT_EQ(call("note_card_closed"), "ok null");
  // The file keeps two notes, and lifetime_created counts all three ever added, the removed one
  // included.
  const auto saved = core::notes::NoteStore::load(data_file("canvas.json"));
  EXPECT_EQ(saved.notes.size(), 2u);
  EXPECT_EQ(saved.lifetime_created, 3u);
}

TEST_F(HubLists, ContactsMergeByNameWithTheirAddressesChecked) {
  // This email and phone are stored as null, while the forms in the next add are kept exactly as
  // given, spaces included.
  EXPECT_EQ(call("add_contact", {{"name", "Ana"}, {"email", "ana@example"}, {"phone", "1234567"}}), "ok null");
  EXPECT_EQ(call("get_contacts"), R"(ok [{"name":"Ana","email":null,"phone":null}])");
  // "ANA" merges into the existing "Ana", keeping the first spelling and taking the new email and
  // phone.
  EXPECT_EQ(call("add_contact", {{"name", "ANA"}, {"email", " ana@example.com "}, {"phone", "600-123-456-789-012"}}), "ok null");
  // A null email in a merge leaves the stored email and phone as they were.
  EXPECT_EQ(call("add_contact", {{"name", "ana"}, {"email", nullptr}}), "ok null");
  EXPECT_EQ(call("get_contacts"), R"(ok [{"name":"Ana","email":" ana@example.com ","phone":"600-123-456-789-012"}])");

  EXPECT_EQ(call("add_contact", {{"name", "Bea"}, {"phone", "+34 600 111 222"}}), "ok null");
  // "bea" finds "Bea" regardless of case. Renaming it onto "ANA" leaves a single entry spelled
  // "Ana", with the email given and no phone.
  EXPECT_EQ(call("update_contact", {{"oldName", "bea"}, {"newName", "ANA"}, {"email", "b@example.org"}}), "ok true");
  EXPECT_EQ(call("get_contacts"), R"(ok [{"name":"Ana","email":"b@example.org","phone":null}])");
  // No contact has that old name.
  EXPECT_EQ(call("update_contact", {{"oldName", "Nobody"}, {"newName", "X"}}), "ok false");
  // The update sets the phone and leaves the email null, since no email was given.
  EXPECT_EQ(call("update_contact", {{"oldName", "ana"}, {"newName", "Ana María"}, {"phone", "600111222"}}), "ok true");
  EXPECT_EQ(call("get_contacts"), R"(ok [{"name":"Ana María","email":null,"phone":"600111222"}])");
  // ASCII letters fold; the "í" is written alike in both.
  EXPECT_EQ(call("remove_contact", {{"name", "ANA MARíA"}}), "ok null");
  EXPECT_EQ(call("get_contacts"), "ok []");
  // Removing a name that is not there still answers null.
  EXPECT_EQ(call("remove_contact", {{"name", "nobody"}}), "ok null");
  EXPECT_TRUE(core::contacts::ContactStore::load(data_file("contacts.json")).entries.empty());
}

TEST_F(HubLists, DictionaryAndSnippetsUpsertAndRename) {
  // A repeated mishearing in the same call is kept twice.
  EXPECT_EQ(call("add_dictionary_entry", {{"correct", "Tavlo"}, {"mishears", {"tablo", "tablo"}}}), "ok null");
  // "TAVLO" merges into "Tavlo", keeping its spelling. "TABLO" is dropped against the stored
  // "tablo", and "table oh" is added.
  EXPECT_EQ(call("add_dictionary_entry", {{"correct", "TAVLO"}, {"mishears", {"TABLO", "table oh"}}}), "ok null");
  EXPECT_EQ(call("add_dictionary_entry", {{"correct", "Kobu"}, {"mishears", {"cobo"}}}), "ok null");
  EXPECT_EQ(call("get_dictionary"),
            R"(ok [{"correct":"Tavlo","mishears":["tablo","tablo","table oh"],"auto":false},)"
            R"({"correct":"Kobu","mishears":["cobo"],"auto":false}])");
  // A rename that only changes case takes the new spelling and replaces the mishearings.
  EXPECT_EQ(call("update_dictionary_entry", {{"oldCorrect", "kobu"}, {"newCorrect", "KOBU"}, {"mishears", {"ko boo"}}}), "ok true");
  // Renaming "tavlo" onto "kobu" merges into the KOBU entry, leaving one entry. "KO BOO" is
  // dropped against "ko boo" and "cab" is added.
  EXPECT_EQ(call("update_dictionary_entry", {{"oldCorrect", "tavlo"}, {"newCorrect", "kobu"}, {"mishears", {"KO BOO", "cab"}}}),
            "ok true");
  EXPECT_EQ(call("get_dictionary"), R"(ok [{"correct":"KOBU","mishears":["ko boo","cab"],"auto":false}])");
  EXPECT_EQ(call("update_dictionary_entry", {{"oldCorrect", "none"}, {"newCorrect", "x"}, {"mishears", Json::array()}}), "ok false");
  EXPECT_EQ(call("remove_dictionary_entry", {{"correct", "none"}}), "ok null");
  // Mishearings that are not a list make the command answer with an error, not a value.
  EXPECT_EQ(call("add_dictionary_entry", {{"correct", "x"}, {"mishears", "not a list"}}).rfind("error ", 0), 0u);

  EXPECT_EQ(call("add_snippet", {{"trigger", "My Sig"}, {"expansion", "Best, Ana"}}), "ok null");
  // "my sig" replaces the expansion of "My Sig" and keeps the trigger's first spelling.
  EXPECT_EQ(call("add_snippet", {{"trigger", "my sig"}, {"expansion", "Cheers, Ana"}}), "ok null");
  EXPECT_EQ(call("add_snippet", {{"trigger", "addr"}, {"expansion", "1 Main St"}}), "ok null");
  EXPECT_EQ(call("get_snippets"),
            R"(ok [{"trigger":"My Sig","expansion":"Cheers, Ana"},{"trigger":"addr","expansion":"1 Main St"}])");
  // "ADDR" finds "addr" regardless of case and renames it to "home".
  EXPECT_EQ(call("update_snippet", {{"oldTrigger", "ADDR"}, {"newTrigger", "home"}, {"expansion", "2 Main St"}}), "ok true");
  // Renaming onto "MY SIG" merges into that snippet, leaving one snippet spelled "My Sig" with the
  // new expansion.
  EXPECT_EQ(call("update_snippet", {{"oldTrigger", "home"}, {"newTrigger", "MY SIG"}, {"expansion", "Yours"}}), "ok true");
  EXPECT_EQ(call("get_snippets"), R"(ok [{"trigger":"My Sig","expansion":"Yours"}])");
  // "home" no longer exists after the merge.
  EXPECT_EQ(call("update_snippet", {{"oldTrigger", "home"}, {"newTrigger", "x"}, {"expansion", "y"}}), "ok false");
  EXPECT_EQ(call("remove_snippet", {{"trigger", "my sig"}}), "ok null");
  EXPECT_EQ(call("remove_snippet", {{"trigger", "my sig"}}), "ok null");
  EXPECT_EQ(call("get_snippets"), "ok []");

  // The files hold what the hub last showed: one dictionary entry and no snippets.
  EXPECT_EQ(core::dictionary::DictionaryStore::load(data_file("dictionary.json")).entries.size(), 1u);
  EXPECT_TRUE(core::snippets::SnippetStore::load(data_file("snippets.json")).entries.empty());
}

// Before start-up has loaded the stores: empty lists, false and null, and nothing written.
class HubBeforeStartUp : public HubOverHttp {
 protected:
  // Only the hub commands are registered, and start() is never called, so no store is loaded.
  void SetUp() override { app::hub::register_hub_commands(bridge_.dispatcher); }
};

TEST_F(HubBeforeStartUp, CommandsAnswerEmptyAndChangeNothing) {
  for (const char* listing : {"get_tasks", "get_notes", "get_contacts", "get_dictionary", "get_snippets", "get_tags"})
    EXPECT_EQ(call(listing), "ok []") << listing;
  EXPECT_EQ(call("get_history", {{"limit", 10}}), "ok []");
  // Changes give the same answers as refused ones: null for adds, false for edits.
  EXPECT_EQ(call("add_task", {{"text", "a"}}), "ok null");
  EXPECT_EQ(call("add_note", {{"text", "a"}}), "ok null");
  EXPECT_EQ(call("set_task_done", {{"id", 0}, {"done", true}}), "ok false");
  EXPECT_EQ(call("update_contact", {{"oldName", "a"}, {"newName", "b"}}), "ok false");
  EXPECT_EQ(call("add_contact", {{"name", "a"}}), "ok null");
  EXPECT_EQ(call("add_snippet", {{"trigger", "a"}, {"expansion", "b"}}), "ok null");
  EXPECT_EQ(call("clear_history"), "ok null");
  // The page echoes the tag asked for, even with nothing to list.
  EXPECT_EQ(call("load_more_history", {{"tag", "work"}, {"offset", 0}}),
            R"(ok {"kind":"history","tag":"work","query":null,"items":[],"more":0})");
  EXPECT_EQ(value("get_monthly_stats", {{"year", 2024}, {"month", 3}, {"tzOffsetMinutes", 0}})["total_words"], 0);
  // data_file("") is the data folder itself. Nothing created it.
  EXPECT_FALSE(std::filesystem::exists(data_file("")));
}

// Every store file the hub's changes go to is a folder here, which no write replaces, whoever
// runs the test. Each change is then answered as not made (false; null where the reply is
// always null), the hub shows what it showed before, and so does the file once it is back.
class HubUnsavedChanges : public HubOverHttp {
 protected:
  // One record goes into each of the seven stores, so every change below has something to act on
  // and each file exists before it is moved aside.
  void SetUp() override {
    start();
    value("add_task", {{"text", "water the plants"}});
    value("add_task", {{"text", "call the bank"}});
    // Task 1 is done, so undoing it below is a real change.
    value("set_task_done", {{"id", 1}, {"done", true}});
    value("add_note", {{"text", "draft"}});
    value("add_contact", {{"name", "Ana"}, {"email", "ana@example.com"}});
    value("add_dictionary_entry", {{"correct", "Tavlo"}, {"mishears", {"tablo"}}});
    value("add_snippet", {{"trigger", "sig"}, {"expansion", "Best, Ana"}});
    app::hub::stats_slot().mutate([](core::stats::StatsStore& s) {
      s.record(2, 1000, 9, kStartUnix - 5, "two words", std::nullopt, std::string("work"));
      return true;
    });
    // The callback returns whether an answer was recorded.
    app::hub::cloud_history_slot().mutate([](core::cloud_history::CloudHistoryStore& s) {
      core::cloud_history::NewAnswer answer;
      answer.text = "the answer";
      return s.record(answer, kStartUnix - 5, 0) != nullptr;
    });
  }

  // What the hub shows, page by page, and what the cloud answers are in memory.
  std::map<std::string, std::string> shown() {
    // A snapshot of each listing reply plus the in-memory cloud answers, compared before and after
    // the failed writes.
    std::map<std::string, std::string> out;
    for (const char* listing : {"get_tasks", "get_notes", "get_contacts", "get_dictionary", "get_snippets", "get_tags"})
      out[listing] = call(listing);
    out["get_history"] = call("get_history", {{"limit", 10}});
    // Cloud answers are read from their slot rather than over the bridge.
    out["cloud answers"] = core::json::compact(
        app::hub::cloud_history_slot().with([](core::cloud_history::CloudHistoryStore& s) { return s.to_json(); }).value());
    return out;
  }

  // One file per store, in the same order as the stores checked in the storage issues.
  static constexpr const char* kFiles[] = {"todos.json", "canvas.json", "contacts.json", "dictionary.json",
                                           "snippets.json", "stats.json", "cloud_history.json"};
  // std::filesystem::rename throws if a file is missing, so this relies on SetUp having saved each
  // one.
  void block_the_files() {
    for (const char* name : kFiles) {
      std::filesystem::rename(data_file(name), data_file(std::string(name) + ".aside"));
      std::filesystem::create_directory(data_file(name));
    }
  }
  // Each folder left in place is empty, so remove deletes it before the file returns to its name.
  void unblock_the_files() {
    for (const char* name : kFiles) {
      std::filesystem::remove(data_file(name));
      std::filesystem::rename(data_file(std::string(name) + ".aside"), data_file(name));
    }
  }
};

TEST_F(HubUnsavedChanges, EveryChangeWhoseSaveFailedIsUndoneAndAnsweredSo) {
  const auto before = shown();
  block_the_files();
  // Each change with its arguments and the reply a refused save gives: null where the command
  // always answers null, false otherwise.
  const struct {
    const char* command;
    Json args;
    const char* reply;
  } changes[] = {
      {"add_task", {{"text", "lost"}}, "ok null"},
      {"edit_task", {{"id", 0}, {"text", "water the roses"}}, "ok false"},
      {"set_task_done", {{"id", 0}, {"done", true}}, "ok false"},
      {"set_task_done", {{"id", 1}, {"done", false}}, "ok false"},
      {"remove_task", {{"id", 0}}, "ok false"},
      {"reorder_task", {{"id", 0}, {"newIndex", 5}}, "ok false"},
      {"set_task_due", {{"id", 0}, {"dueTs", kStartUnix}}, "ok false"},
      {"set_task_recurrence", {{"id", 0}, {"recurrence", "daily"}}, "ok false"},
      {"acknowledge_reminder", {{"id", 0}}, "ok false"},
      {"add_note", {{"text", "lost"}}, "ok null"},
      {"update_note", {{"id", 0}, {"text", "final"}}, "ok false"},
      {"set_note_title", {{"id", 0}, {"title", "Plans"}}, "ok false"},
      {"set_note_tag", {{"id", 0}, {"tag", "work"}}, "ok false"},
      {"remove_note", {{"id", 0}}, "ok false"},
      {"add_contact", {{"name", "Bea"}}, "ok null"},
      {"add_contact", {{"name", "ana"}, {"phone", "600111222"}}, "ok null"},
      {"update_contact", {{"oldName", "Ana"}, {"newName", "Ana María"}}, "ok false"},
      {"remove_contact", {{"name", "Ana"}}, "ok null"},
      {"add_dictionary_entry", {{"correct", "Kobu"}, {"mishears", {"cobo"}}}, "ok null"},
      {"add_dictionary_entry", {{"correct", "tavlo"}, {"mishears", {"table oh"}}}, "ok null"},
      {"update_dictionary_entry", {{"oldCorrect", "Tavlo"}, {"newCorrect", "TAVLO"}, {"mishears", Json::array()}}, "ok false"},
      {"remove_dictionary_entry", {{"correct", "Tavlo"}}, "ok null"},
      {"add_snippet", {{"trigger", "addr"}, {"expansion", "1 Main St"}}, "ok null"},
      {"update_snippet", {{"oldTrigger", "sig"}, {"newTrigger", "sign"}, {"expansion", "Yours"}}, "ok false"},
      {"remove_snippet", {{"trigger", "sig"}}, "ok null"},
      {"set_history_text", {{"tsUnix", kStartUnix - 5}, {"text", "two words"}, {"newText", "three more words"}}, "ok false"},
      {"set_history_tag", {{"tsUnix", kStartUnix - 5}, {"text", "two words"}, {"tag", "home"}}, "ok false"},
      {"delete_history_entry", {{"tsUnix", kStartUnix - 5}, {"text", "two words"}}, "ok false"},
      {"clear_history", Json::object(), "ok null"},
      {"set_cloud_history_text", {{"id", 0}, {"text", "edited"}}, "ok false"},
      {"delete_cloud_history_entry", {{"id", 0}}, "ok false"},
  };
  // The failure message names the command and its compact arguments, so a wrong reply points to
  // its row.
  for (const auto& c : changes) EXPECT_EQ(call(c.command, c.args), c.reply) << c.command << " " << core::json::compact(c.args);
  // Every listing, and the cloud answers, read exactly as before the blocked writes.
  EXPECT_EQ(shown(), before);
  // Each of the seven stores has an issue whose reason begins "write failed: ".
  const std::string issues = call("get_storage_issues");
  for (const char* store : {"tasks", "notes", "contacts", "dictionary", "snippets", "stats", "cloud_history"})
    EXPECT_NE(issues.find(std::string(R"({"store":")") + store + R"(","reason":"write failed: )"), std::string::npos)
        << store << " in " << issues;

  // The files never held the undone changes: what they hold is what the hub shows.
  unblock_the_files();
  // The saved items match the get_tasks reply from before, once its leading "ok " is cut off.
  EXPECT_EQ(core::json::compact(Json(core::tasks::TaskStore::load(data_file("todos.json")).to_json()["items"])),
            before.at("get_tasks").substr(3));
  EXPECT_EQ(core::notes::NoteStore::load(data_file("canvas.json")).notes.size(), 1u);
  EXPECT_EQ(core::contacts::ContactStore::load(data_file("contacts.json")).entries.size(), 1u);
  // history(10) still finds the one dictation record, so neither the deletion nor the clearing
  // reached the file.
  EXPECT_EQ(core::stats::StatsStore::load(data_file("stats.json")).history(10).size(), 1u);

  // With the files back, a change is saved again and its store's issue is cleared.
  EXPECT_EQ(call("edit_task", {{"id", 0}, {"text", "water the roses"}}), "ok true");
  // Only the tasks issue is checked as cleared. The other stores saw no change after the files
  // came back.
  EXPECT_EQ(call("get_storage_issues").find(R"("store":"tasks")"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::test
