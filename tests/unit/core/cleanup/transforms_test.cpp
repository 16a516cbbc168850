/*
 * Covers the transform kinds: their JSON names, their system prompts and examples, the messages
 * built for them, and email composition. Prompts and examples are fixed by SHA-256 goldens per
 * kind and language. build_messages adds one example exchange only for the list and translation
 * kinds. compose_email builds a greeting, the trimmed body and an optional sign-off, and reports a
 * cursor at the end of the body counted in UTF-16 units.
 */
#include "core/cleanup/transforms.h"

#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "tests/support/sha256_hex.h"

namespace tavlo::core::cleanup::transform_kind {
namespace {

using test::sha256_hex;
using settings::Language;
// The order matches the enum's integer values 0 to 6, which the read loop relies on when it
// compares static_cast<int>(*read) with i.
constexpr TransformKind kAll[] = {TransformKind::Bullets,     TransformKind::Shorten,
                                  TransformKind::Actions,     TransformKind::Email,
                                  TransformKind::EmailReply,  TransformKind::TranslateEs,
                                  TransformKind::TranslateEn};

// Kinds are written as snake_case strings. Reading also accepts an object whose only key is the
// name and whose value is null. Unknown names, numbers, and objects with a non-null value are
// rejected.
TEST(TransformKindJson, NamesReadAndWrite) {
  const char* names[] = {"bullets", "shorten", "actions", "email", "email_reply", "translate_es",
                         "translate_en"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(json::to_json(kAll[i]), json::Json(names[i]));
    auto read = json::read<TransformKind>(std::string("\"") + names[i] + "\"");
    ASSERT_TRUE(read) << names[i];
    EXPECT_EQ(static_cast<int>(*read), i);
  }
  auto as_object = json::read<TransformKind>(R"({"translate_en": null})");
  ASSERT_TRUE(as_object);
  EXPECT_EQ(*as_object, TransformKind::TranslateEn);

  // The error message names the problem as an unknown variant, and the test only looks for that
  // phrase.
  auto unknown = json::read<TransformKind>(R"("summary")");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown variant"), std::string::npos) << unknown.error();
  EXPECT_FALSE(json::read<TransformKind>("3"));
  EXPECT_FALSE(json::read<TransformKind>(R"({"email": 1})"));
}

// There are seven kinds times two languages, giving fourteen hashes. Most differ between English
// and Spanish, but translation into English shares one text for both.
TEST(TransformPrompts, MatchTheirGoldenText) {
  // Per kind: English, Spanish.
  const std::string_view goldens[7][2] = {
      {"ca035a8d1752b109aa73aef6ba926dd57e869f2572c45f5183c2cc17397816d2",
       "10b7a0151bce005c113c9fbba13b91a5f0fac0d198110ff2a3dbdf7ca18359fb"},
      {"2c9cd407ef85fddc929d071d3469662c884f5d344889a4ae8bddbc1614096050",
       "902bd25f6a18f944fd868cdb53cafcc3ea3dff23f86930e5913c56ef6146dc95"},
      {"cdeab9f3f6e947e5a26e941e0991dd03dc597ee3de2d19ceb4c5d88c217052dd",
       "fb0595a36abd88f8902091c12bc110b2a5a48b5b82f2713cc85920a484bf4c63"},
      {"2ff2d23ec1a8c237b520e83041d0c5c2c58e7eee82f88414f28ce02676333a28",
       "a6281046c4a2c3ec96f3ba620a79462cf4eba1430f82c309bb24989a983c879c"},
      {"9d094f390557a0893340deb9d9bde49e4997dea66d73e9d3016c47a7052866fb",
       "eb5ee8928817b0bdb8968ceb3355924fe14fdb5f165563222f8817e7de580c79"},
      {"08bcd34ecf650dd5df840bb217064c24c2928c8372e416130501a53a3680e0ac",
       "985d8970a8163593c2990a6fce707649459de70bf2e260f7403d848a9c14b2ec"},
      // The English translation prompt is written in Spanish, for both languages.
      {"41c7b81897cc59268f36115b0abbf284190135710bd0a9050ee04c348a99da8a",
       "41c7b81897cc59268f36115b0abbf284190135710bd0a9050ee04c348a99da8a"},
  };
  for (int k = 0; k < 7; ++k)
    for (int l = 0; l < 2; ++l) {
      // l selects the language: 0 is English and 1 is Spanish.
      const auto prompt = system_prompt(kAll[k], l ? Language::Spanish : Language::English);
      EXPECT_EQ(sha256_hex(prompt), goldens[k][l]) << k << "/" << l << ": " << prompt;
      // Every prompt is a single line with no line feed.
      EXPECT_EQ(prompt.find('\n'), std::string_view::npos);
    }
  EXPECT_TRUE(system_prompt(TransformKind::Actions, Language::English)
                  .ends_with("it is wrapped in <USER_MESSAGE> tags for exactly that reason."));
}

// Only these four kinds have examples. Each translation example is the same text whatever the
// language, since its two hashes are equal.
TEST(TransformPrompts, ExamplesMatchTheirGoldenText) {
  struct Golden {
    TransformKind kind;
    Language language;
    std::string_view sha256;  // of input, NUL, answer
  };
  const Golden goldens[] = {
      {TransformKind::Bullets, Language::English, "9f598da2c34ce5a3d80748dea74e7a87e047c2331eb4db8b2c7e0787f9f193e5"},
      {TransformKind::Bullets, Language::Spanish, "5324b620e304d06c4b1554b67cc380969e3e991e1ac0c3617350e61cbf665980"},
      {TransformKind::Actions, Language::English, "4ccca1eb9e60a0caf5caae115ecf4a785e8d6392e5b054db745a0f84c5370b1a"},
      {TransformKind::Actions, Language::Spanish, "6760a5b7f14605ac74ddfb0930200085a91b014e55f808c3b106278b30088493"},
      {TransformKind::TranslateEs, Language::English, "54197c9b115890462363479f647cf2e8c64879c3759310225a371cab86b78de1"},
      {TransformKind::TranslateEs, Language::Spanish, "54197c9b115890462363479f647cf2e8c64879c3759310225a371cab86b78de1"},
      {TransformKind::TranslateEn, Language::English, "17a971ec07d7673180f126cb1750d8a0b4f3ab6c0f71532bfe090e10e3ebb623"},
      {TransformKind::TranslateEn, Language::Spanish, "17a971ec07d7673180f126cb1750d8a0b4f3ab6c0f71532bfe090e10e3ebb623"},
  };
  for (const Golden& g : goldens) {
    // ex is an optional-like value; it is asserted to be present for every kind in this table.
    const auto ex = example(g.kind, g.language);
    ASSERT_TRUE(ex);
    EXPECT_EQ(sha256_hex(std::string(ex->input) + '\0' + std::string(ex->answer)), g.sha256)
        << ex->input << " -> " << ex->answer;
  }
}

// Bullets, Actions and both translations get four messages: system, example input, example answer,
// then the text. The other kinds get just system and text. The text is wrapped without trimming,
// so its inner spaces survive.
TEST(TransformMessages, ExampleExchangeOnlyForListsAndTranslations) {
  for (Language language : {Language::English, Language::Spanish}) {
    for (TransformKind kind : kAll) {
      const auto messages = build_messages(kind, "  the text  ", language);
      const bool with_example = kind == TransformKind::Bullets || kind == TransformKind::Actions ||
                                kind == TransformKind::TranslateEs ||
                                kind == TransformKind::TranslateEn;
      ASSERT_EQ(messages.size(), with_example ? 4u : 2u) << static_cast<int>(kind);
      EXPECT_EQ(messages.front(), (CleanupMsg{"system", std::string(system_prompt(kind, language))}));
      EXPECT_EQ(messages.back(), (CleanupMsg{"user", "<USER_MESSAGE>\n  the text  \n</USER_MESSAGE>"}));
      if (with_example) {
        const auto ex = example(kind, language);
        EXPECT_EQ(messages[1], (CleanupMsg{"user", "<USER_MESSAGE>\n" + std::string(ex->input) +
                                                       "\n</USER_MESSAGE>"}));
        EXPECT_EQ(messages[2], (CleanupMsg{"assistant", std::string(ex->answer)}));
      }
    }
  }
  // Without an example exchange the text is the second message, at index 1.
  const auto shorten = build_messages(TransformKind::Shorten, "abc", Language::English);
  EXPECT_EQ(shorten[1].content, "<USER_MESSAGE>\nabc\n</USER_MESSAGE>");
  // The English translation prompt starts in Spanish even when English is the selected language.
  EXPECT_TRUE(build_messages(TransformKind::TranslateEn, "x", Language::English)[0]
                  .content.starts_with("Traduces un texto en español"));
}

// The arguments are positional: body, the name placed after the greeting, the greeting, the
// signature, the sign-off, and the language. An absent, empty or all-blank value falls back to a
// default or is left out, and given values are trimmed. The cursor marks the end of the body.
TEST(ComposeEmail, GreetingBodyAndSignature) {
  const auto plain = compose_email("  see you at 5  ", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, Language::English);
  // The cursor is 17: "Hi," is 3, the two line feeds make 5, and the 12-character body ends at 17.
  EXPECT_EQ(plain, (ComposedEmail{"Hi,\n\nsee you at 5", 17}));

  const auto full = compose_email("nos vemos", " Ana ", "Hello", "Sam", "", Language::Spanish);
  // An empty sign-off falls back to the Spanish default "Saludos,", and the cursor of 21 is 10 + 2
  // + 9.
  EXPECT_EQ(full, (ComposedEmail{"Hello Ana,\n\nnos vemos\n\nSaludos,\nSam", 21}));

  const auto english_sign_off =
      compose_email("body", "", "  ", " Sam ", std::nullopt, Language::English);
  // A blank greeting becomes "Hi", and the sign-off defaults to "Best," because a signature is
  // present.
  EXPECT_EQ(english_sign_off, (ComposedEmail{"Hi,\n\nbody\n\nBest,\nSam", 9}));

  // Without a signature no sign-off is written, whatever the setting says.
  const auto no_signature =
      compose_email("body", "Ana", " Querido ", "   ", "Cheers,", Language::Spanish);
  EXPECT_EQ(no_signature, (ComposedEmail{"Querido Ana,\n\nbody", 18}));

  // An empty body still gets the greeting and both line feeds, so the cursor of 7 lands just after
  // them.
  const auto empty = compose_email("", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   Language::Spanish);
  EXPECT_EQ(empty, (ComposedEmail{"Hola,\n\n", 7}));
}

TEST(ComposeEmail, CursorCountsUtf16Units) {
  // "¡Hola José," is 11 units, two line feeds, then "Listo 👍": the emoji counts two.
  const auto email = compose_email("Listo 👍", "José", "¡Hola", "Eva", "Un saludo,", Language::Spanish);
  EXPECT_EQ(email.text, "¡Hola José,\n\nListo 👍\n\nUn saludo,\nEva");
  // 11 for "¡Hola José,", 2 line feeds, 6 for "Listo ", and 2 for the emoji make 21, the end of
  // the body.
  EXPECT_EQ(email.body_cursor, 11u + 2u + 6u + 2u);
}

}  // namespace
}  // namespace tavlo::core::cleanup::transform_kind
