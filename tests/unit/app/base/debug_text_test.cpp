#include <gtest/gtest.h>

#include "app/base/debug_text.h"

namespace tavlo::app::base {

namespace {

TEST(DebugQuote, EscapesWhatWouldNotShowAsItself) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"hola", "\"hola\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {"\x1b", "\"\\u{1b}\""},
      {"a\u00A0b", "\"a\\u{a0}b\""},        // no-break space
      {"e\u0301", "\"e\\u{301}\""},         // combining acute accent
      {"\u00E9", "\"\u00E9\""},             // precomposed é shows as itself
      {"x\u200By", "\"x\\u{200b}y\""},      // zero-width space
      {"\u2028", "\"\\u{2028}\""},          // line separator
      {"😀", "\"😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavlo::app::base
