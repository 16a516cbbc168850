#include "core/cleanup/gates.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/unicode.h"

namespace tavlo::core::cleanup::gates {
namespace {

using settings::CleanupLevel;

// One word padded with spaces to `n` characters: only the length differs between texts.
std::string padded(std::size_t n, std::string_view word = "ab") {
  return std::string(word) + std::string(n - text::char_count(word), ' ');
}

TEST(Gates, LevelNoneAcceptsAnything) {
  EXPECT_EQ(evaluate("some raw text", "", CleanupLevel::None), GateVerdict{Accept{}});
  EXPECT_EQ(evaluate("a", "Sure, here is a totally different answer", CleanupLevel::None),
            GateVerdict{Accept{}});
}

TEST(Gates, AssistantPreambleUnlessTheSpeakerSaidIt) {
  EXPECT_EQ(evaluate("sure let us meet at noon", "Sure, let us meet at noon.", CleanupLevel::High),
            GateVerdict{AssistantPreamble{"sure,"}});
  EXPECT_EQ(evaluate("sure, let us meet", "Sure, let us meet.", CleanupLevel::High),
            GateVerdict{Accept{}});
  EXPECT_EQ(evaluate("el plan", "  \n Claro que sí, el plan", CleanupLevel::High),
            GateVerdict{AssistantPreamble{"claro que sí"}});
  EXPECT_EQ(evaluate("AQUÍ ESTÁ el plan", "Aquí está el plan.", CleanupLevel::High),
            GateVerdict{Accept{}});
  // Table order decides: "no puedo" comes before "no puedo ayudar".
  EXPECT_EQ(evaluate("ayudar hoy", "No puedo ayudar hoy", CleanupLevel::High),
            GateVerdict{AssistantPreamble{"no puedo"}});
}

TEST(Gates, ProtectedTokensMustSurvive) {
  struct Case {
    std::string_view raw;
    std::string_view cleaned;
    GateVerdict expected;
  };
  const Case cases[] = {
      {"write to ana@example.org. please", "Write to Ana, please.",
       ProtectedTokenDropped{"ana@example.org"}},
      {"see https://tavlo.example/x, ok", "See the link, ok", ProtectedTokenDropped{"https://tavlo.example/x"}},
      {"visit shop.com now", "Visit Shop.com now", ProtectedTokenDropped{"shop.com"}},
      {"tag #launch@team! now", "tag launch now", ProtectedTokenDropped{"#launch@team"}},
      {"the year 2024 was", "The year was", ProtectedTokenDropped{"2024"}},
      {"call 555-12-34 now", "Call 555 now", ProtectedTokenDropped{"555-12-34"}},
      // Three digits are never protected; non-ASCII digits do not count.
      {"pick 123 now", "Pick now", Accept{}},
      {"pick ٢٠٢٤ now", "Pick now", Accept{}},
      // A correction cue within three words lets the first version go.
      {"the code is 4821 sorry 4812", "The code is 4812.", Accept{}},
      {"call 4821 no wait 4812", "Call 4812.", Accept{}},
      {"room 4821 Perdón, 4812 is on the floor", "Room 4812 is on the floor", Accept{}},
      {"room 4821 is on the floor sorry", "Room is on the floor sorry", ProtectedTokenDropped{"4821"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(evaluate(c.raw, c.cleaned, CleanupLevel::High), c.expected) << c.raw;
}

TEST(Gates, ShrinkAndGrowthAtTheirThresholds) {
  const std::string raw = padded(100);
  struct Case {
    CleanupLevel level;
    std::size_t fails_at;  // the longest cleaned text that is too short
  };
  for (const Case& c : {Case{CleanupLevel::Light, 44}, Case{CleanupLevel::Medium, 34},
                        Case{CleanupLevel::High, 19}}) {
    const auto too_short = evaluate(raw, padded(c.fails_at), c.level);
    ASSERT_TRUE(std::holds_alternative<TooShort>(too_short)) << static_cast<int>(c.level);
    EXPECT_FLOAT_EQ(std::get<TooShort>(too_short).shrink,
                    static_cast<float>(100 - c.fails_at) / 100.0f);
    // Exactly at the limit passes.
    EXPECT_EQ(evaluate(raw, padded(c.fails_at + 1), c.level), GateVerdict{Accept{}});
  }
  for (CleanupLevel level : {CleanupLevel::Light, CleanupLevel::Medium, CleanupLevel::High}) {
    EXPECT_EQ(evaluate(padded(10), padded(16), level), GateVerdict{Accept{}});
    EXPECT_EQ(evaluate(padded(10), padded(17), level), GateVerdict{TooLong{}});
  }
  // Characters, not bytes: ten "ñ" are ten characters (twenty bytes).
  const std::string enye = "ññññññññññ";
  EXPECT_EQ(evaluate(enye, padded(16, enye), CleanupLevel::Light), GateVerdict{Accept{}});
  EXPECT_EQ(evaluate(enye, padded(17, enye), CleanupLevel::Light), GateVerdict{TooLong{}});
}

TEST(Gates, EmptyRawCountsAsOneCharacter) {
  EXPECT_EQ(evaluate("", "", CleanupLevel::Light), GateVerdict{TooShort{1.0f}});
  EXPECT_EQ(evaluate("", "a", CleanupLevel::Light), (GateVerdict{NovelWords{1.0f, 0.34f}}));
  EXPECT_EQ(evaluate("", "ab", CleanupLevel::Light), GateVerdict{TooLong{}});
}

TEST(Gates, NovelWordsAgainstEachLevelsLimit) {
  EXPECT_EQ(evaluate("hello world", "Hello, World!", CleanupLevel::Light), GateVerdict{Accept{}});
  // Two new words of three: 0.667.
  const std::string raw = "alpha beta gamma delta";
  const std::string cleaned = "alpha zeta omega.";
  EXPECT_EQ(evaluate(raw, cleaned, CleanupLevel::Light), (GateVerdict{NovelWords{2.0f / 3.0f, 0.34f}}));
  EXPECT_EQ(evaluate(raw, cleaned, CleanupLevel::Medium), (GateVerdict{NovelWords{2.0f / 3.0f, 0.55f}}));
  EXPECT_EQ(evaluate(raw, cleaned, CleanupLevel::High), GateVerdict{Accept{}});
  // One new word of three (0.333) passes light's 0.34; duplicates count every time.
  EXPECT_EQ(evaluate("one two three", "one two four", CleanupLevel::Light), GateVerdict{Accept{}});
  EXPECT_EQ(evaluate("one two three", "one new new", CleanupLevel::Light),
            (GateVerdict{NovelWords{2.0f / 3.0f, 0.34f}}));
  // Words of punctuation only are left out: counting "--" would make 2 of 5 new (0.4).
  EXPECT_EQ(evaluate("alpha beta gamma", "alpha, beta -- gamma ...", CleanupLevel::Light),
            GateVerdict{Accept{}});
}

TEST(Gates, RulesApplyInOrder) {
  // A preamble is reported before a dropped number, which is reported before the length.
  EXPECT_EQ(evaluate("call 5551234", "Sure, I can help.", CleanupLevel::High),
            GateVerdict{AssistantPreamble{"sure,"}});
  EXPECT_EQ(evaluate("call 5551234 about the plan tomorrow", "Call.", CleanupLevel::High),
            GateVerdict{ProtectedTokenDropped{"5551234"}});
}

TEST(ComparisonWord, TrimsAsciiPunctuationAndLowers) {
  EXPECT_EQ(comparison_word("Don't,"), "don't");
  EXPECT_EQ(comparison_word("«Árbol»."), "«árbol»");
  EXPECT_EQ(comparison_word("@#!"), "");
  EXPECT_EQ(comparison_word("(ÉXITO)"), "éxito");
}

}  // namespace
}  // namespace tavlo::core::cleanup::gates
