#include "core/templates/placeholders.h"

#include <gtest/gtest.h>

namespace tavlo::core::templates {
namespace {

using Names = std::vector<std::string>;

TEST(ScanPlaceholders, Grammar) {
  struct Case {
    const char* text;
    Names names;
  };
  const Case cases[] = {
      // Trimmed, then compared byte for byte: case makes two variables.
      {"Dear {{ client }}, your {{client}} order and {{CLIENT}}", {"client", "CLIENT"}},
      {"{{}} and {{   }} and {{\t\n}}", {}},
      {"{{a}}}}", {"a"}},
      {"{{a {{b}}", {"a {{b"}},
      {"{{x}} then {{name", {"x"}},
      {"{{ first name }}", {"first name"}},
      {"{{\u00a0wide\u3000}}", {"wide"}},           // Unicode White_Space is trimmed
      {"{{\u200bzw}}", {"\u200bzw"}},                // a zero-width space is not
      {"{{a\xEE\x80\x80" "b}} {{c}}", {"c"}},        // crosses a paragraph mark
      {"{ {a}} {{b} }", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_placeholders(c.text), c.names) << c.text;
}

TEST(FindPlaceholders, OffsetsCoverTheBraces) {
  const auto m = find_placeholders("ab{{ x }}cd{{}}");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].start, 2u);
  EXPECT_EQ(m[0].end, 9u);
  EXPECT_EQ(m[0].inner, " x ");
  EXPECT_EQ(m[0].name, "x");
  EXPECT_EQ(m[1].name, "");
}

TEST(FillText, Table) {
  const Values values{{"name", "Ann"}, {"a", "1"}, {"x", "{{name}}"}, {"amp", "& <b>"}};
  struct Case {
    const char* text;
    const char* filled;
  };
  const Case cases[] = {
      {"Dear {{ name }},", "Dear Ann,"},
      {"Dear {{ nobody }},", "Dear {{ nobody }},"},   // kept exactly, spacing included
      {"{{a}} and {{b", "1 and {{b"},
      {"{{x}}", "{{name}}"},                          // a value is not filled again
      {"{{amp}}", "& <b>"},                           // raw in text
      {"{{NAME}}", "{{NAME}}"},
      {"{{a}}}}", "1}}"},
      {"no braces", "no braces"},
      {"ü{{a}}ü", "ü1ü"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_text(c.text, values), c.filled) << c.text;
  EXPECT_EQ(fill_text("{{name}}", {}), "{{name}}");
}

}  // namespace
}  // namespace tavlo::core::templates
