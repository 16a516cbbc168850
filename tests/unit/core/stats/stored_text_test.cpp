// The stored bytes of the statistics store come from a writer of their own; the golden files
// hold the bytes the JSON-tree serializer wrote before it, and random stores compare the two
// writers wherever they might part: escapes, broken UTF-8, optional fields, empty lists.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "core/json/json.h"
#include "core/json/quoted.h"
#include "core/stats/stats_store.h"
#include "core/storage/encrypted_file.h"
#include "core/text/unicode.h"
#include "tests/support/store_dir.h"
#include "tests/unit/core/stats/stats_fixtures.h"

namespace tavlo::core::stats {
namespace {

namespace fixtures = tavlo::test::stats_fixtures;

std::string golden(const std::string& name) {
  std::ifstream in(std::string(TAVLO_STATS_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string tree_text(const StatsStore& s) { return json::pretty(s.to_json()); }

TEST(StoredText, WritesTheGoldenBytes) {
  for (const auto& [name, store] : fixtures::all()) {
    const std::string expected = golden(name);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(store.stored_text(), expected) << name;
    EXPECT_EQ(tree_text(store), expected) << name << ": the tree serializer moved";
  }
}

class StoredFile : public tavlo::test::StoreDirTest {};

TEST_F(StoredFile, SaveSealsTheWrittenBytesAndLoadReadsThemBack) {
  for (const auto& [name, store] : fixtures::all()) {
    const auto path = file(name);
    ASSERT_TRUE(store.save(path)) << name;
    auto read = storage::read_private_encrypted(path, kStatsLabel);
    ASSERT_EQ(read.kind, storage::EncryptedRead::Kind::Decrypted) << name;
    EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), golden(name)) << name;
  }
  // Text that is valid UTF-8 survives the round trip unchanged.
  StatsStore valid = fixtures::full();
  std::erase_if(valid.sessions, [](const SessionRecord& r) { return r.ts_unix == 1'700'000'180; });
  ASSERT_TRUE(valid.save(file("valid.json")));
  StatsStore loaded = StatsStore::load(file("valid.json"));
  EXPECT_EQ(loaded, valid);
}

// Bytes that stress the string writer: every C0 control, quote, backslash, DEL, valid
// sequences of every length, and the ill-formed ones (overlong, surrogate, past U+10FFFF,
// stray continuation, cut short).
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = [] {
    std::vector<std::string> v = {
        "\"", "\\", "/", "\x7f", "a", "word ", "é", "€", "日本", "🎉", "\u2028", "\uFFFD",
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "\xBF",
        "\xC3", "\xE2\x82", "\xF0\x9F\x8E", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF",
    };
    for (int c = 0; c < 0x20; ++c) v.push_back(std::string(1, static_cast<char>(c)));
    return v;
  }();
  return p;
}

std::string random_text(std::mt19937& rng, bool allow_broken) {
  const auto& p = pieces();
  std::uniform_int_distribution<std::size_t> len(0, 12), pick(0, p.size() - 1);
  std::string s;
  for (std::size_t n = len(rng); n > 0; --n) {
    std::string piece = p[pick(rng)];
    if (!allow_broken && !text::is_valid_utf8(piece)) continue;
    s += piece;
  }
  // Now and then, bytes at random.
  if (allow_broken && rng() % 4 == 0)
    for (int k = rng() % 6; k > 0; --k) s.push_back(static_cast<char>(rng() & 0xFF));
  return s;
}

TEST(StoredText, MatchesTheTreeSerializerOnRandomStores) {
  std::mt19937 rng(20240611);
  auto maybe = [&](bool broken) -> std::optional<std::string> {
    if (rng() % 3 == 0) return std::nullopt;
    return random_text(rng, broken);
  };
  auto log = [&] {
    std::vector<std::uint64_t> v(rng() % 4);
    for (auto& x : v) x = (std::uint64_t(rng()) << 32) | rng();
    return v;
  };
  for (int round = 0; round < 400; ++round) {
    const bool broken = round % 2 == 1;
    StatsStore s;
    for (int n = rng() % 6; n > 0; --n) {
      SessionRecord r;
      r.ts_unix = (std::uint64_t(rng()) << 32) | rng();
      r.words = rng();
      r.duration_ms = rng() % 2 ? rng() : 0;
      r.chars = rng();
      r.text = random_text(rng, broken);
      r.app = maybe(broken);
      r.tag = maybe(broken);
      if (rng() % 3 == 0)
        r.transform = TransformOutput{static_cast<TransformKind>(rng() % 7), random_text(rng, broken)};
      r.clip = rng() % 2;
      r.cloud_instruction = maybe(broken);
      s.sessions.push_back(std::move(r));
    }
    s.lifetime_emails_drafted = rng();
    s.lifetime_emails_sent = rng() % 2 ? 0 : rng();
    s.email_activity_log = log();
    s.lifetime_whatsapp_drafted = rng();
    s.lifetime_whatsapp_sent = rng();
    s.whatsapp_activity_log = log();
    s.lifetime_snippets_expanded = (std::uint64_t(rng()) << 32) | rng();
    s.snippet_activity_log = log();
    ASSERT_EQ(s.stored_text(), tree_text(s)) << "round " << round;
  }
}

TEST(QuotedString, EscapesAndReplacesAsTheJsonWriters) {
  std::vector<std::string> cases = pieces();
  cases.push_back("");
  cases.push_back("ok \xFF then \"quoted\" \n and é");  // broken text with escapes after it
  cases.push_back(std::string("nul \0 inside", 12));
  for (const auto& s : cases) {
    std::string out = "prefix:";
    json::append_quoted(out, s);
    EXPECT_EQ(out, "prefix:" + json::compact(json::Json(s))) << json::compact(json::Json(s));
  }
}

}  // namespace
}  // namespace tavlo::core::stats
