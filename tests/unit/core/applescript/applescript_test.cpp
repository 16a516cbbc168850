/*
 * Checks that string_expr turns text into a double-quoted AppleScript literal: backslashes are
 * doubled, then quotes are escaped, and each newline ends the literal and joins the next with "&
 * return &", while other characters, including carriage returns, tabs and non-ASCII letters, pass
 * through unchanged.
 */
#include "core/applescript/applescript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavlo::core::applescript::string_expr;

TEST(AppleScriptString, Table) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(\)", R"("\\")"},
      // Backslashes are doubled before quotes are escaped, never after.
      {R"(\")", R"("\\\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"a\nb", R"("a" & return & "b")"},
      {"a\n", R"("a" & return & "")"},
      {"\na", R"("" & return & "a")"},
      {"a\n\nb", R"("a" & return & "" & return & "b")"},
      {"r\r\tñ", "\"r\r\tñ\""},
      {"\" & do shell script \"x", R"("\" & do shell script \"x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_expr(c.in), c.want) << c.in;
}

}  // namespace
