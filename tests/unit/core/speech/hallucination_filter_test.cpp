#include "core/speech/hallucination_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavlo::core::speech::filter_hallucinations;

TEST(HallucinationFilter, Table) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      // trimming
      {"  Hello there.  ", "Hello there."},
      {"", ""},
      {" \n\t ", ""},
      // outro phrases
      {"I'll see you tomorrow. Thank you for watching!", "I'll see you tomorrow."},
      {"Thank you for watching.", "Thank you for watching."},  // nothing would be left
      {"Okay, yes.", "Okay,"},
      {"Great, bye bye", "Great,"},
      {"Great, bye", "Great,"},
      {"Well bye bye bye", "Well bye"},  // only the first matching phrase goes, once
      {"¡Nos vemos mañana, adiós!", "¡Nos vemos mañana,"},
      {"Hasta luego, nos vemos la próxima.", "Hasta luego,"},
      {"Eso es todo. Suscríbete", "Eso es todo."},
      {"Vale, SÍ.", "Vale,"},
      {"we can see you next time around", "we can see you next time around"},
      {"we thank-you", "we thank-you"},
      {"Line one\nLine two thanks", "Line one Line two"},
      {"Line one\nLine two", "Line one\nLine two"},  // inner spacing kept when nothing goes
      {"Great, thanks for watching", "Great,"},
      // trailing tags
      {"Hello world [Music]", "Hello world"},
      {"[Music]", ""},
      {"Hello [Music] world", "Hello [Music] world"},
      {"Done (laughs) [applause]", "Done"},
      {"Text [a] b]", "Text [a] b]"},  // a second closer: not one tag
      {"Unopened]", "Unopened]"},
      {"Tag then outro, thank you [Music]", "Tag then outro,"},
      {"Keep (inner) text", "Keep (inner) text"},
      // tags then white space, then de-duplication before them
      {"We should ship it today. We should ship it today. (music)  ", "We should ship it today."},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_hallucinations(c.in), c.want) << c.in;
}

}  // namespace
