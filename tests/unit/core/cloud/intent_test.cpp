/*
 * Checks intent::classify against a table of English and Spanish instructions in the order the
 * rules are tried. Screen words give Screenshot, and document words give Pdf. Editing verbs, or
 * verbs or stems followed by a pronoun, give Selection. Open writing requests give JustAnswer
 * unless they refer to something already there. Other input, including empty or punctuation-only
 * text, gives no intent.
 */
#include "core/cloud/intent.h"

#include <gtest/gtest.h>

namespace tavlo::core::cloud {
namespace {

TEST(IntentClassify, ExamplesInRuleOrder) {
  struct Case {
    std::string_view instruction;
    std::optional<CloudIntent> expected;
  };
  // A short alias keeps the long table readable.
  const auto S = CloudIntent::Selection;
  // Rows pair a bare verb or stem with a longer form, such as "make" and "make this", to pin where
  // a match starts. "write a reply to this" shows that a reference to existing text outranks an
  // open writing request.
  const Case cases[] = {
      {"take a screenshot and explain it", CloudIntent::Screenshot},
      {"what does this chart say", CloudIntent::Screenshot},
      {"lee la pantalla", CloudIntent::Screenshot},
      {"resume el PDF", CloudIntent::Pdf},
      {"summarize the document", CloudIntent::Pdf},
      {"abre el archivo", CloudIntent::Pdf},
      {"summarize this", S},
      {"Explícame esto", S},
      {"compare them", S},
      {"make it shorter", S},
      {"Tradúcelo al inglés", S},
      {"fix the grammar", S},
      {"pulir", S},
      {"make this", S},
      {"make", std::nullopt},
      {"makeover ideas", S},
      {"hazlo", S},
      {"haz eso", S},
      {"haz", std::nullopt},
      {"ponle un título", S},
      {"vuélvelo", S},
      {"vuelve", S},
      {"vuelv", std::nullopt},
      {"vuelv esto", S},
      {"conviértelo", S},
      {"conviert", std::nullopt},
      {"conviert eso", S},
      {"write a haiku", CloudIntent::JustAnswer},
      {"escribe un poema", CloudIntent::JustAnswer},
      {"write a reply to this", S},
      {"draft those", S},
      {"what time is it", std::nullopt},
      {"pd", std::nullopt},
      {"", std::nullopt},
      {"  ¡¿ !! ", std::nullopt},
  };
  // The instruction is streamed so a failing row can be found.
  for (const Case& c : cases)
    EXPECT_EQ(intent::classify(c.instruction), c.expected) << c.instruction;
}

}  // namespace
}  // namespace tavlo::core::cloud
