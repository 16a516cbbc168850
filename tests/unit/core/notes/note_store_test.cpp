/*
 * Checks the note store: how its JSON is read and written, how tag edits, adds and removals change
 * notes and the two creation counters, how ids are reused and run out, and how the store is saved
 * to and loaded from an encrypted file. The file tests run under a fixture that supplies a
 * directory. The import tests show that load_at_startup turns a legacy scratchpad's text into the
 * first note only when no canvas file exists yet. It then saves the result and leaves the
 * scratchpad file as it was.
 */
#include "core/notes/note_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "tests/support/store_dir.h"

namespace tavlo::core::notes {
namespace {

// Builds a note with an empty title, text derived from the id (id 3 gives "text 3"), created 10
// and updated 20, so two calls with the same arguments compare equal and a test can spot any
// changed field.
Note note(std::uint64_t id, std::optional<std::string> tag = {}) {
  return Note{id, "", "text " + std::to_string(id), std::move(tag), 10, 20};
}

TEST(NoteStoreRead, OptionalAndRequiredFields) {
  struct Case {
    const char* json;
    bool parses;
  };
  // Each row pairs a document with whether it must parse: text, created_ts and updated_ts are
  // required, tag must be a string or null, unknown keys such as color are ignored, a document
  // with no notes key still parses, and one negative entry in creation_log fails the whole read.
  const Case cases[] = {
      {R"({"notes":[{"id":1,"text":"a","created_ts":5,"updated_ts":6}]})", true},
      {R"({"notes":[{"id":1,"text":"a","created_ts":5}]})", false},  // no updated_ts
      {R"({"notes":[{"id":1,"title":"t","created_ts":5,"updated_ts":6}]})", false},  // no text
      {R"({"notes":[{"id":1,"text":"a","tag":7,"created_ts":5,"updated_ts":6}]})", false},
      {R"({"notes":[{"id":1,"text":"a","tag":null,"created_ts":5,"updated_ts":6,"color":"red"}]})", true},
      {R"({"lifetime_created":2,"creation_log":[5,6]})", true},
      {R"({"creation_log":[5,-6]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read<NoteStore>(c.json).has_value(), c.parses) << c.json;

  // The first row also shows the defaults: a missing title reads as empty, a missing tag as no
  // tag, and a missing lifetime_created as 0.
  auto s = json::read<NoteStore>(cases[0].json);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->notes[0], (Note{1, "", "a", std::nullopt, 5, 6}));
  EXPECT_EQ(s->lifetime_created, 0u);
}

TEST(NoteStoreForm, ReplyObjectKeepsKeysAndNulls) {
  // The reply object keeps every key in the order id, title, text, tag, created_ts, updated_ts,
  // writing an absent tag as null rather than dropping it.
  EXPECT_EQ(json::compact(note(2).to_json()),
            R"({"id":2,"title":"","text":"text 2","tag":null,"created_ts":10,"updated_ts":20})");
  EXPECT_EQ(json::compact(note(2, "Work").to_json()),
            R"({"id":2,"title":"","text":"text 2","tag":"Work","created_ts":10,"updated_ts":20})");
}

TEST(NoteStoreOps, SetTag) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> given;
  };
  // In every row the given value is stored as is, so the spaces around " Ideas " are kept, and
  // updated_ts moves to 99 even when the tag does not change.
  const Case cases[] = {
      {"tag an untagged note", std::nullopt, " Ideas "},
      {"clear a tag", "Ideas", std::nullopt},
      {"same tag again", "Ideas", "Ideas"},
  };
  for (const auto& c : cases) {
    NoteStore s;
    // Two notes share id 1 so the test can show that set_tag edits only the first match and leaves
    // both the duplicate and the note with id 0 as they were.
    s.notes = {note(0), note(1, c.before), note(1)};
    EXPECT_TRUE(s.set_tag(1, c.given, 99)) << c.name;
    EXPECT_EQ(s.notes[1].tag, c.given) << c.name;
    EXPECT_EQ(s.notes[1].updated_ts, 99u) << c.name;
    EXPECT_EQ(s.notes[2], note(1)) << c.name;  // only the first with the id
    EXPECT_EQ(s.notes[0], note(0)) << c.name;
  }
  // An unknown id returns false and changes nothing.
  NoteStore s;
  s.notes = {note(0)};
  EXPECT_FALSE(s.set_tag(5, "x", 99));
  EXPECT_EQ(s.notes[0], note(0));
}

TEST(NoteStoreOps, AddRemoveAndIdReuse) {
  NoteStore s;
  // add returns a pointer to the stored note; in an empty store the first id is 0, the title is
  // empty and both timestamps are the creation time.
  const Note* first = s.add("first", 100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, (Note{0, "", "first", std::nullopt, 100, 100}));
  s.add("second", 200);
  s.add("third", 300);
  // Each add raises lifetime_created by one and appends its time to creation_log, so three adds at
  // 100, 200 and 300 leave exactly those times.
  EXPECT_EQ(s.lifetime_created, 3u);
  EXPECT_EQ(s.creation_log, (std::vector<std::uint64_t>{100, 200, 300}));

  // A second remove of the same id finds nothing; removal leaves both counters alone, so they
  // count notes ever created, not notes held.
  EXPECT_TRUE(s.remove(2));
  EXPECT_FALSE(s.remove(2));
  EXPECT_EQ(s.lifetime_created, 3u);
  EXPECT_EQ(s.creation_log.size(), 3u);
  // Only ids 0 and 1 remain, and the next id is one past the highest held, which is 2 again.
  EXPECT_EQ(s.add("again", 400)->id, 2u);  // the removed top id is given again

  // Appending a duplicate id 0 gives ids 0, 1, 2, 0; removing 0 drops both copies and keeps the
  // others in order, so second comes first.
  s.notes.push_back(note(0));
  EXPECT_TRUE(s.remove(0));  // every note with the id
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_EQ(s.notes[0].text, "second");

}

// With the maximum id taken no id is left: the add is refused and nothing is counted, rather
// than two notes sharing an id that one removal would take both of.
TEST(NoteStoreOps, NoIdLeftRefusesTheAdd) {
  // The store holds ids 3 and the maximum, so no id above the highest exists and next_id reports
  // none even though lower ids such as 0 are free.
  NoteStore top;
  top.notes = {note(3), note(std::numeric_limits<std::uint64_t>::max())};
  top.lifetime_created = 2;
  top.creation_log = {1, 2};
  EXPECT_EQ(top.next_id(), std::nullopt);
  // The copy taken before the add shows that notes, lifetime_created and creation_log all stay
  // unchanged when the add is refused.
  const NoteStore before = top;
  EXPECT_EQ(top.add("one more", 100), nullptr);
  EXPECT_EQ(top, before);

  // Replacing the top note with max - 1 leaves exactly one free id, the maximum itself, which the
  // next add takes; after that the store is full again.
  top.notes.pop_back();
  top.notes.push_back(note(std::numeric_limits<std::uint64_t>::max() - 1));
  ASSERT_NE(top.add("the last one", 100), nullptr);
  EXPECT_EQ(top.notes.back().id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(top.add("past the last", 100), nullptr);
}

// Fixture that supplies dir_ and the read_bytes and write_text helpers used below.
class NoteStoreFile : public test::StoreDirTest {};

TEST_F(NoteStoreFile, RoundTripThroughTheEncryptedFile) {
  NoteStore s;
  // Non-ASCII text, a newline and a tag check that the encrypted file carries them intact.
  s.notes = {Note{0, "Título", "línea uno\nlínea dos", "Trabajo", 1, 2}, note(3)};
  s.lifetime_created = 7;
  s.creation_log = {1, 5};
  const auto path = dir_ / kFileName;
  ASSERT_TRUE(s.save(path));
  const std::string bytes = read_bytes(path);
  // Decrypting with the current key under the "notes" label must give exactly the pretty-printed
  // JSON, and load must rebuild an equal store, counters included.
  auto plain = crypto::decrypt(*crypto::current_key(), "notes", crypto::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), json::pretty(s.to_json()));
  EXPECT_EQ(NoteStore::load(path), s);
}

TEST_F(NoteStoreFile, LegacyScratchpadImport) {
  struct Case {
    const char* name;
    std::optional<std::string> scratchpad;
    bool canvas_exists;
    std::optional<std::string> imported;
  };
  // Only text that is a string holding something besides white space is imported, and it is kept
  // verbatim, leading spaces and trailing newline included. A missing, non-object or non-JSON
  // scratchpad gives an empty store. An existing canvas file wins over any scratchpad.
  const Case cases[] = {
      {"text becomes a note", R"({"text":"  keep me\n","other":1})", false, "  keep me\n"},
      {"blank text", R"({"text":" \n\t"})", false, std::nullopt},
      {"text not a string", R"({"text":42})", false, std::nullopt},
      {"not an object", R"(["text"])", false, std::nullopt},
      {"not JSON", "text: hi", false, std::nullopt},
      {"no scratchpad", std::nullopt, false, std::nullopt},
      {"canvas already there", R"({"text":"late"})", true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The directory is recreated for each row, so no canvas or scratchpad from an earlier row can
    // leak in.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const auto canvas = dir_ / kFileName;
    const auto scratch = dir_ / kLegacyScratchpadFileName;
    if (c.scratchpad) write_text(scratch, *c.scratchpad);
    // The existing store is saved only when the row wants a canvas file, so a loaded store equal
    // to it proves the canvas was read and the scratchpad skipped.
    NoteStore existing;
    existing.add("existing", 5);
    if (c.canvas_exists) {
      ASSERT_TRUE(existing.save(canvas));
    }

    // 1234 is the time passed to load_at_startup; an imported note takes it as both timestamps and
    // as the single creation_log entry.
    NoteStore s = NoteStore::load_at_startup(dir_, 1234);
    if (c.canvas_exists) {
      EXPECT_EQ(s, existing) << c.name;
    } else if (c.imported) {
      ASSERT_EQ(s.notes.size(), 1u) << c.name;
      EXPECT_EQ(s.notes[0], (Note{0, "", *c.imported, std::nullopt, 1234, 1234})) << c.name;
      EXPECT_EQ(s.lifetime_created, 1u) << c.name;
      EXPECT_EQ(s.creation_log, std::vector<std::uint64_t>{1234}) << c.name;
      // Loading the canvas file directly shows the import was written out.
      EXPECT_EQ(NoteStore::load(canvas), s) << c.name;  // saved
    } else {
      EXPECT_EQ(s, NoteStore{}) << c.name;
    }
    // The legacy file is never removed or changed.
    if (c.scratchpad) {
      EXPECT_EQ(read_bytes(scratch), *c.scratchpad) << c.name;
    }
  }

}

TEST_F(NoteStoreFile, ScratchpadIsImportedOnce) {
  // The first startup imports and saves; the second finds the canvas and keeps the note created at
  // time 1 instead of importing again at time 2, and the scratchpad is still there.
  write_text(dir_ / kLegacyScratchpadFileName, R"({"text":"hello"})");
  EXPECT_EQ(NoteStore::load_at_startup(dir_, 1).notes.size(), 1u);
  NoteStore again = NoteStore::load_at_startup(dir_, 2);
  ASSERT_EQ(again.notes.size(), 1u);
  EXPECT_EQ(again.notes[0].created_ts, 1u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / kLegacyScratchpadFileName));
}

}  // namespace
}  // namespace tavlo::core::notes
