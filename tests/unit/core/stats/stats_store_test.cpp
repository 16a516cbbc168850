/*
 * Exercises the statistics store from end to end. It covers word counting, tag trimming, key
 * normalization and unification to one spelling, history listing, paging by tag and whole-word
 * search. It also covers edits and deletes that keep the counted numbers, expiry, lifetime
 * counters, clip and transform records, the JSON form with strict reading, and the encrypted file
 * with migration of a plain one. Most records are added through record() and its siblings, but
 * some tests push SessionRecord values directly to set up exact cleared or tagged entries.
 */
#include "core/stats/stats_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto/storage_issues.h"
#include "core/stats/tags.h"
#include "core/storage/encrypted_file.h"
#include "tests/support/store_dir.h"

namespace tavlo::core::stats {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A dictation of `text` at `ts`, counted the way the controller counts it.
void dictate(StatsStore& s, std::uint64_t ts, const std::string& text,
             std::optional<std::string> tag = std::nullopt, std::uint32_t duration_ms = 1000) {
  // Words come from count_words and chars from the byte size, so non-ASCII text gets a larger
  // chars count than scalar counting would give. The app is always the same.
  s.record(count_words(text), duration_ms, static_cast<std::uint32_t>(text.size()), ts, text,
           std::string("com.example.app"), std::move(tag));
}

// A record whose content has been cleared but that still carries a tag.
SessionRecord emptied_with_tag(std::uint64_t ts, const std::string& tag) {
  // Text is empty but a tag remains, so tests can check that listing, paging and search skip
  // records by their empty text even when the tag matches.
  SessionRecord r;
  r.ts_unix = ts;
  r.words = 1;
  r.chars = 1;
  r.tag = tag;
  return r;
}

std::vector<std::string> texts(const std::vector<HistoryRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.text);
  return out;
}

std::vector<std::optional<std::string>> tags_of(const StatsStore& s) {
  std::vector<std::optional<std::string>> out;
  for (const auto& r : s.sessions) out.push_back(r.tag);
  return out;
}

// Words are runs separated by Unicode white space such as U+00A0 and U+3000. Punctuation does not
// separate, so "café,bar" counts as one word.
TEST(StatsWords, CountsRunsOfUnicodeWhiteSpace) {
  const struct {
    const char* text;
    std::uint32_t words;
  } cases[] = {
      {"", 0},
      {" \t  \t", 0},
      {"one  two\n\n three", 3},
      {"two\u00A0words", 2},
      {"two\u3000words", 2},
      {"  leading and trailing  ", 3},
      {"caf\u00E9,bar", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

TEST(StatsTags, TrimAndNormalize) {
  const struct {
    const char* tag;
    const char* trimmed;
    const char* key;
  } cases[] = {
      {"  Meetings! ", "Meetings", "meeting"},
      {"meeting", "meeting", "meeting"},
      {"Ideas", "Ideas", "idea"},
      {"Bus", "Bus", "bu"},
      {"ss", "ss", "s"},
      {"Done .", "Done ", "done "},  // white space uncovered by the punctuation stays
      {"?!", "", ""},
      {".,;:work?!", "work", "work"},
      {"\u00C9COLES", "\u00C9COLES", "\u00E9cole"},
      {"Works\u00A0", "Works", "work"},
  };
  // trim_tag strips outer white space and then outer punctuation, so "Done ." keeps the space the
  // dot uncovered. normalize_tag also lowercases, non-ASCII included, and drops one trailing "s",
  // so "Bus" keys to "bu" and "ss" to "s".
  for (const auto& c : cases) {
    EXPECT_EQ(trim_tag(c.tag), c.trimmed) << c.tag;
    EXPECT_EQ(normalize_tag(c.tag), c.key) << c.tag;
  }
}

TEST(StatsTags, UnifiedToTheOldestSpellingOnLoad) {
  const struct {
    std::vector<std::optional<std::string>> stored;
    std::vector<std::optional<std::string>> unified;
  } cases[] = {
      {{"Work", "work.", "WORKS"}, {"Work", "Work", "Work"}},
      {{"idea", std::nullopt, "Ideas!", "Plan"}, {"idea", std::nullopt, "idea", "Plan"}},
      {{"bus", "Bu", "BUS"}, {"bus", "bus", "bus"}},  // "bus" and "bu" share the key "bu"
      {{"", "?!"}, {"", ""}},
  };
  for (const auto& c : cases) {
    StatsStore s;
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      SessionRecord r;
      r.ts_unix = i;
      r.text = "entry";
      r.tag = c.stored[i];
      s.sessions.push_back(r);
    }
    // Each tag takes the trimmed spelling of the first record with the same key ("work." becomes
    // "Work"); here list order and ts_unix agree. An all-punctuation tag keys to "" and joins the
    // empty spelling, while a missing tag stays missing.
    s.unify_tags();
    EXPECT_EQ(tags_of(s), c.unified);
  }
}

TEST(StatsTags, RecordStoresTheCanonicalSpelling) {
  StatsStore fresh;
  dictate(fresh, 1, "notes", "meetings");
  EXPECT_EQ(fresh.sessions.back().tag, "meetings");

  StatsStore s;
  dictate(s, 1, "first", "Meeting");
  dictate(s, 2, "second", "meetings");
  s.record_clip("clip text", " MEETING! ", 3, std::nullopt);
  // record() and record_clip() store a new tag under the spelling already used for its key; in a
  // fresh store "meetings" is kept as given.
  EXPECT_THAT(tags_of(s), ElementsAre("Meeting", "Meeting", "Meeting"));
  EXPECT_EQ(s.canonical_tag("  Lunch. "), "Lunch");
}

TEST(StatsTags, AllTagsAreDistinctSpellingsInByteOrder) {
  StatsStore s;
  for (const char* t : {"work", "Work", "", "\u00E9t\u00E9", "Zeta", "work"}) {
    SessionRecord r;
    r.text = "x";
    r.tag = t;
    s.sessions.push_back(r);
  }
  s.sessions.push_back(SessionRecord{});  // no tag
  // Lists distinct spellings, not keys, so "Work" and "work" both appear. They are sorted by
  // bytes, with uppercase ASCII before lowercase and lowercase before multi-byte UTF-8. The empty
  // tag and missing tags are left out.
  EXPECT_THAT(s.all_tags(), ElementsAre("Work", "Zeta", "work", "\u00E9t\u00E9"));
}

TEST(StatsTags, SetTag) {
  StatsStore s;
  dictate(s, 1, "older", "idea");
  dictate(s, 2, "entry", "Old");

  // set_tag finds the record by ts_unix and exact text and stores the new tag under its key's
  // existing spelling, so "Ideas." becomes "idea". An empty, all-punctuation or missing tag clears
  // it.
  EXPECT_TRUE(s.set_tag(2, "entry", "Ideas."));
  EXPECT_EQ(s.sessions[1].tag, "idea");
  EXPECT_TRUE(s.set_tag(2, "entry", "  Fresh! "));
  EXPECT_EQ(s.sessions[1].tag, "Fresh");
  EXPECT_TRUE(s.set_tag(2, "entry", ""));
  EXPECT_EQ(s.sessions[1].tag, std::nullopt);
  s.sessions[1].tag = "x";
  EXPECT_TRUE(s.set_tag(2, "entry", "?!"));
  EXPECT_EQ(s.sessions[1].tag, std::nullopt);
  s.sessions[1].tag = "x";
  EXPECT_TRUE(s.set_tag(2, "entry", std::nullopt));
  EXPECT_EQ(s.sessions[1].tag, std::nullopt);

  EXPECT_FALSE(s.set_tag(2, "entry ", "idea"));  // text must match byte for byte
  EXPECT_FALSE(s.set_tag(3, "entry", "idea"));
  EXPECT_EQ(s.sessions[1].tag, std::nullopt);
}

TEST(StatsHistory, NewestAppendedFirstNotByTime) {
  StatsStore s;
  dictate(s, 500, "late clock");
  dictate(s, 100, "second");
  dictate(s, 200, "third");
  dictate(s, 300, "fourth");
  s.sessions[3].text.clear();  // cleared entries are not listed
  // History walks the list from the end, newest appended first whatever the ts_unix, skips records
  // with empty text and stops at the limit.
  EXPECT_THAT(texts(s.history(3)), ElementsAre("third", "second", "late clock"));
  EXPECT_THAT(texts(s.history(10)), ElementsAre("third", "second", "late clock"));
  EXPECT_THAT(s.history(0), IsEmpty());
}

TEST(StatsHistory, PagesByTag) {
  StatsStore s;
  const std::pair<const char*, const char*> entries[] = {
      {"a", "Meetings"}, {"b", "meet"}, {"c", "MEETING!"}, {"d", nullptr}, {"e", "meeting"}};
  std::uint64_t ts = 0;
  for (const auto& [text, tag] : entries) {
    SessionRecord r;
    r.ts_unix = ++ts;
    r.text = text;
    if (tag) r.tag = tag;
    s.sessions.push_back(r);
  }
  s.sessions.push_back(emptied_with_tag(6, "meeting"));

  // Paging filters by normalized key, so "meet" does not match "meeting". total counts every match
  // with text, here a, c and e, and the offset counts from the newest.
  HistoryPage page = s.history_page("meeting", 0, 2);
  EXPECT_EQ(page.total, 3u);
  EXPECT_THAT(texts(page.entries), ElementsAre("e", "c"));
  page = s.history_page("Meetings.", 2, 6);
  EXPECT_EQ(page.total, 3u);
  EXPECT_THAT(texts(page.entries), ElementsAre("a"));
  // An offset at or past the total gives no entries but the same total.
  for (std::size_t offset : {3u, 4u, 100u}) {
    page = s.history_page("meeting", offset, 6);
    EXPECT_EQ(page.total, 3u);
    EXPECT_THAT(page.entries, IsEmpty());
  }
  // With no tag, every record with text is listed, five in all; offset 1 skips "e".
  page = s.history_page(std::nullopt, 1, 3);
  EXPECT_EQ(page.total, 5u);
  EXPECT_THAT(texts(page.entries), ElementsAre("d", "c", "b"));
}

TEST(StatsHistory, SearchMatchesWholeWordsByKey) {
  StatsStore s;
  for (const char* text : {"the meeting, then lunch", "MEETING.", "meetingroom", "New York",
                           "caf\u00E9 au lait", "bus stop", "meet\u00A0ings"})
    dictate(s, 1, text);
  s.sessions.push_back(emptied_with_tag(2, "meeting"));
  s.sessions.back().transform = TransformOutput{TransformKind::Bullets, "meeting"};

  const struct {
    const char* query;
    std::vector<std::string> found;
  } cases[] = {
      {"Meetings", {"MEETING.", "the meeting, then lunch"}},
      {"  meeting? ", {"MEETING.", "the meeting, then lunch"}},
      {"new york", {}},
      {"york", {"New York"}},
      {"cafe", {}},
      {"caf\u00C9", {"caf\u00E9 au lait"}},
      {"bu", {"bus stop"}},
      {"ings", {"meet\u00A0ings"}},
      {"lunch!", {"the meeting, then lunch"}},
      {"eeting", {}},
  };
  // The query and the words are compared by key as whole words. "Meetings" finds "MEETING." but
  // not "meetingroom", "bu" finds "bus", and NBSP splits "meet ings". A two-word query finds
  // nothing, and case is folded but accents are not. The cleared record is missed even though its
  // transform says "meeting".
  for (const auto& c : cases) {
    const HistoryPage page = s.history_search_page(c.query, 0, 12);
    EXPECT_EQ(texts(page.entries), c.found) << c.query;
    EXPECT_EQ(page.total, c.found.size()) << c.query;
  }
  const HistoryPage second = s.history_search_page("meeting", 1, 12);
  EXPECT_EQ(second.total, 2u);
  EXPECT_THAT(texts(second.entries), ElementsAre("the meeting, then lunch"));
}

TEST(StatsHistory, DeleteClearsTheOlderTwinOnly) {
  StatsStore s;
  dictate(s, 10, "same words here", "Work", 3000);
  s.sessions.back().cloud_instruction = "summarise";
  s.sessions.back().transform = TransformOutput{TransformKind::Shorten, "same"};
  dictate(s, 10, "same words here", "Work", 3000);
  const StatsSummary before = s.summary(0, 10, {});

  // Of two records alike in ts_unix and text, the older one, first in the list, is cleared. Text,
  // app, tag and transform go, while cloud_instruction and the numbers stay, so the summary is
  // unchanged.
  EXPECT_TRUE(s.delete_history_entry(10, "same words here"));
  const SessionRecord& older = s.sessions[0];
  EXPECT_EQ(older.text, "");
  EXPECT_EQ(older.app, std::nullopt);
  EXPECT_EQ(older.tag, std::nullopt);
  EXPECT_EQ(older.transform, std::nullopt);
  EXPECT_EQ(older.cloud_instruction, "summarise");
  EXPECT_EQ(older.words, 3u);
  EXPECT_EQ(older.duration_ms, 3000u);
  EXPECT_EQ(s.sessions[1].text, "same words here");
  EXPECT_EQ(s.sessions[1].tag, "Work");
  EXPECT_EQ(s.summary(0, 10, {}).to_json(), before.to_json());

  EXPECT_TRUE(s.delete_history_entry(10, "same words here"));
  // Once both twins are empty no record matches, yet both stay in the list.
  EXPECT_FALSE(s.delete_history_entry(10, "same words here"));
  EXPECT_EQ(s.sessions.size(), 2u);
  EXPECT_THAT(s.history(10), IsEmpty());
}

TEST(StatsHistory, SetTextTrimsAndKeepsTheCounts) {
  StatsStore s;
  dictate(s, 5, "helo world");
  EXPECT_FALSE(s.set_text(5, "helo world", "   "));
  EXPECT_FALSE(s.set_text(5, "helo world", "\u3000\n"));
  EXPECT_FALSE(s.set_text(6, "helo world", "hello"));
  EXPECT_EQ(s.sessions[0].text, "helo world");
  // The new text is trimmed, and white space alone is refused. words and chars keep the dictated
  // counts, 2 and 10, not those of "hello".
  EXPECT_TRUE(s.set_text(5, "helo world", "  hello "));
  EXPECT_EQ(s.sessions[0].text, "hello");
  EXPECT_EQ(s.sessions[0].words, 2u);
  EXPECT_EQ(s.sessions[0].chars, 10u);
}

TEST(StatsHistory, ClearHistoryKeepsRecordsAndCounters) {
  StatsStore s;
  dictate(s, 1, "one", "t");
  s.record_transform_capture("two", {TransformKind::Email, "mail"}, 2, "app");
  s.record_email_drafted(3);
  // Clearing empties the content of every record, the transform capture included, but keeps the
  // records, their numbers and the lifetime counters.
  s.clear_history();
  ASSERT_EQ(s.sessions.size(), 2u);
  for (const auto& r : s.sessions) {
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.tag, std::nullopt);
    EXPECT_EQ(r.transform, std::nullopt);
    EXPECT_EQ(r.app, std::nullopt);
  }
  EXPECT_THAT(s.transform_history(10), IsEmpty());
  EXPECT_EQ(s.lifetime_emails_drafted, 1u);
  EXPECT_EQ(s.sessions[0].words, 1u);
}

TEST(StatsHistory, ExpiryKeepsTextAtExactlyTheMaximumAge) {
  constexpr std::uint64_t kNow = 10'000'000;
  constexpr std::uint64_t kMonth = 2'592'000;
  const struct {
    std::uint64_t ts;
    bool kept;
  } cases[] = {
      {kNow - kMonth, true},
      {kNow - kMonth - 1, false},
      {kNow - kMonth + 1, true},
      {kNow + 50, true},  // dated after now: age 0
      {0, false},
  };
  StatsStore s;
  // Age is now minus ts_unix, or zero for future stamps. Text and tag go only when the age exceeds
  // the maximum, so kNow - kMonth stays and one second older goes. A missing maximum changes
  // nothing.
  for (const auto& c : cases) dictate(s, c.ts, "text", "tag");
  StatsStore untouched = s;
  untouched.expire_old_text(kNow, std::nullopt);
  EXPECT_EQ(untouched, s);

  // A record already emptied is not touched, even with a tag left on it.
  SessionRecord empty;
  empty.tag = "kept";
  s.sessions.push_back(empty);
  s.expire_old_text(kNow, kMonth);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(s.sessions[i].text.empty(), !cases[i].kept) << i;
    EXPECT_EQ(s.sessions[i].tag.has_value(), cases[i].kept) << i;
  }
  EXPECT_EQ(s.sessions.back().tag, "kept");
}

TEST(StatsCounters, OnlyGrowAndLogEveryCall) {
  StatsStore s;
  s.record_email_drafted(100);
  s.record_email_sent(101);
  s.record_whatsapp_drafted(200);
  s.record_whatsapp_sent(201);
  s.record_whatsapp_sent(202);
  s.record_snippet_expanded(300);
  EXPECT_EQ(s.lifetime_emails_drafted, 1u);
  EXPECT_EQ(s.lifetime_emails_sent, 1u);
  EXPECT_THAT(s.email_activity_log, ElementsAre(100, 101));
  EXPECT_EQ(s.lifetime_whatsapp_drafted, 1u);
  EXPECT_EQ(s.lifetime_whatsapp_sent, 2u);
  EXPECT_THAT(s.whatsapp_activity_log, ElementsAre(200, 201, 202));
  EXPECT_EQ(s.lifetime_snippets_expanded, 1u);
  EXPECT_THAT(s.snippet_activity_log, ElementsAre(300));
  s.clear_history();
  // Neither clearing nor expiry with maximum age 0 touches the counters or the activity logs.
  s.expire_old_text(1'000'000'000, 0);
  EXPECT_EQ(s.email_activity_log.size(), 2u);
  EXPECT_EQ(s.lifetime_whatsapp_sent, 2u);
}

TEST(StatsHistory, ClipsAndTransformCaptures) {
  StatsStore s;
  // chars counts the untrimmed text: 2 spaces, 8 letters, NBSP, 4 letters, é and a space make 17.
  // NBSP separates the words, so there are two.
  s.record_clip("  selected\u00A0text\u00E9 ", std::nullopt, 7, "com.app");
  const TransformOutput out{TransformKind::TranslateEs, "texto"};
  s.record_transform_capture("to translate", out, 8, std::nullopt);
  const SessionRecord& clip = s.sessions[0];
  EXPECT_TRUE(clip.clip);
  EXPECT_EQ(clip.words, 2u);
  EXPECT_EQ(clip.chars, 17u);  // scalar values, not bytes
  EXPECT_EQ(clip.duration_ms, 0u);
  EXPECT_EQ(clip.tag, std::nullopt);

  const auto listed = s.history(10);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].transform, out);
  EXPECT_TRUE(listed[0].clip);
  EXPECT_THAT(texts(s.transform_history(10)), ElementsAre("to translate"));
  EXPECT_EQ(s.sessions[1].duration_ms, 0u);
  // Clips and transform captures have zero duration, and neither counts as a session in this
  // summary.
  EXPECT_EQ(s.summary(0, 8, {}).total_sessions, 0u);
}

TEST(StatsHistory, AttachTransformReplacesOnTheMatchingEntry) {
  StatsStore s;
  dictate(s, 1, "draft");
  EXPECT_FALSE(s.attach_transform(1, "other", {TransformKind::Bullets, "- x"}));
  EXPECT_EQ(s.sessions[0].transform, std::nullopt);
  // attach_transform needs a matching ts_unix and text and replaces any transform already there.
  // transform_history lists the entry once.
  EXPECT_TRUE(s.attach_transform(1, "draft", {TransformKind::Bullets, "- x"}));
  EXPECT_TRUE(s.attach_transform(1, "draft", {TransformKind::Actions, "do"}));
  EXPECT_EQ(s.sessions[0].transform, (TransformOutput{TransformKind::Actions, "do"}));
  EXPECT_THAT(texts(s.transform_history(5)), ElementsAre("draft"));
}

TEST(StatsJson, HistoryRecordReplyKeyOrder) {
  StatsStore s;
  s.record(2, 1500, 9, 42, "two words", std::nullopt, "Tag");
  s.sessions[0].transform = TransformOutput{TransformKind::EmailReply, "Hi"};
  // HistoryRecord JSON leaves out duration_ms and chars, keeps this key order and writes null for
  // missing optionals.
  EXPECT_EQ(json::compact(s.history(1)[0].to_json()),
            R"({"ts_unix":42,"text":"two words","app":null,"words":2,"tag":"Tag",)"
            R"("transform":{"kind":"email_reply","text":"Hi"},"clip":false,"cloud_instruction":null})");
}

TEST(StatsJson, StoredFormAndStrictReading) {
  StatsStore s;
  s.record(1, 2, 3, 4, "t", "app", std::nullopt);
  s.record_snippet_expanded(9);
  EXPECT_EQ(json::compact(s.to_json()),
            R"({"sessions":[{"ts_unix":4,"words":1,"duration_ms":2,"chars":3,"text":"t",)"
            R"("app":"app","tag":null,"transform":null,"clip":false,"cloud_instruction":null}],)"
            R"("lifetime_emails_drafted":0,"lifetime_emails_sent":0,"email_activity_log":[],)"
            R"("lifetime_whatsapp_drafted":0,"lifetime_whatsapp_sent":0,"whatsapp_activity_log":[],)"
            R"("lifetime_snippets_expanded":1,"snippet_activity_log":[9]})");

  // Missing counters, logs, text and optionals take defaults, and unknown keys are skipped. A
  // transform kind may also come as an object keyed by the kind name. The record has no text, so
  // history does not list it.
  auto only_sessions = json::read<StatsStore>(
      R"({"sessions":[{"ts_unix":1,"words":2,"duration_ms":3,"chars":4,"extra":true,)"
      R"("transform":{"kind":{"translate_en":null},"text":"x"}}]})");
  ASSERT_TRUE(only_sessions);
  EXPECT_EQ(only_sessions->lifetime_emails_sent, 0u);
  EXPECT_THAT(only_sessions->snippet_activity_log, IsEmpty());
  EXPECT_EQ(only_sessions->sessions[0].text, "");
  EXPECT_EQ(only_sessions->sessions[0].transform->kind, TransformKind::TranslateEn);
  EXPECT_THAT(only_sessions->history(5), IsEmpty());

  // Each of these is rejected: a missing required number, words above the 32-bit range, an unknown
  // or incomplete transform, a repeated key, a negative counter and a fractional log entry.
  for (const char* bad : {
           R"({"sessions":[{"ts_unix":1,"words":2,"duration_ms":3}]})",
           R"({"sessions":[{"ts_unix":1,"words":4294967296,"duration_ms":3,"chars":4}]})",
           R"({"sessions":[{"ts_unix":1,"words":2,"duration_ms":3,"chars":4,"transform":{"kind":"poem","text":""}}]})",
           R"({"sessions":[{"ts_unix":1,"words":2,"duration_ms":3,"chars":4,"transform":{"kind":"bullets"}}]})",
           R"({"sessions":[],"sessions":[]})",
           R"({"lifetime_emails_sent":-1})",
           R"({"email_activity_log":[1.5]})",
       })
    EXPECT_FALSE(json::read<StatsStore>(bad)) << bad;
}

class StatsFile : public test::StoreDirTest {};

TEST_F(StatsFile, SaveAndLoadRoundTrip) {
  StatsStore s;
  s.record(3, 900, 11, 1'700'000'000, "h\u00E9llo there", "com.app", "Notes");
  s.record_transform_capture("x", {TransformKind::Bullets, "- x"}, 5, std::nullopt);
  s.sessions.back().cloud_instruction = "kept";
  s.record_whatsapp_sent(77);
  const auto path = file("nested/stats.json");
  // The path is in a subfolder. The written file starts with "TVE" and loads back equal,
  // cloud_instruction included.
  ASSERT_TRUE(s.save(path));
  EXPECT_EQ(read_bytes(path).substr(0, 3), "TVE");
  EXPECT_EQ(StatsStore::load(path), s);
}

TEST_F(StatsFile, LegacyPlainFileIsUnifiedAndMigrated) {
  const auto path = file("stats.json");
  write_text(path, R"({"sessions":[)"
                   R"({"ts_unix":1,"words":1,"duration_ms":0,"chars":1,"text":"a","tag":"Work"},)"
                   R"({"ts_unix":2,"words":1,"duration_ms":0,"chars":1,"text":"b","tag":"work."},)"
                   R"({"ts_unix":3,"words":1,"duration_ms":0,"chars":1,"text":"c","tag":"WORKS"}]})");
  // A plain JSON file loads, has its tags unified in memory and is rewritten in the encrypted
  // form.
  const StatsStore s = StatsStore::load(path);
  EXPECT_THAT(tags_of(s), ElementsAre("Work", "Work", "Work"));
  EXPECT_THAT(s.all_tags(), ElementsAre("Work"));
  EXPECT_EQ(read_bytes(path).substr(0, 3), "TVE");
  // The migration wrote the file as parsed; the unified spelling waits for the next save.
  auto stored = storage::read_private_encrypted(path, kStatsLabel);
  ASSERT_EQ(stored.kind, storage::EncryptedRead::Kind::Decrypted);
  auto raw = json::read<StatsStore>(std::string(stored.bytes.begin(), stored.bytes.end()));
  ASSERT_TRUE(raw);
  EXPECT_THAT(tags_of(*raw), ElementsAre("Work", "work.", "WORKS"));
}

TEST_F(StatsFile, UnparsableOrMissingLoadsEmpty) {
  EXPECT_EQ(StatsStore::load(file("absent.json")), StatsStore{});
  const auto path = file("stats.json");
  write_text(path, R"({"sessions":[{"ts_unix":1,"words":1,"duration_ms":0,"text":"no chars"}]})");
  // A record without chars fails the strict read, and then the whole store loads empty, not
  // partly.
  EXPECT_EQ(StatsStore::load(path), StatsStore{});
}

}  // namespace
}  // namespace tavlo::core::stats
