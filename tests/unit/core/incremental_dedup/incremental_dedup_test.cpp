/*
 * A table of inputs for dedup_adjacent_repeated_clause, which drops a clause repeated right after
 * itself. A clause needs at least four words, and the repeat must match in case and in its
 * terminator. The white space between the copies may differ, and any number of copies shrinks to
 * one. A trailing fragment with no terminator stays in place, and text with no repeat comes back
 * unchanged.
 */
#include "core/incremental_dedup/incremental_dedup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavlo::core::incremental_dedup::dedup_adjacent_repeated_clause;

TEST(IncrementalDedup, Table) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"We should ship it today. We should ship it today. Then rest.",
       "We should ship it today. Then rest."},
      {"Ship it now. Ship it now.", "Ship it now. Ship it now."},  // three words: too short
      {"We should ship it today. we should ship it today.",
       "We should ship it today. we should ship it today."},
      {"A b c d. A b c d. A b c d", "A b c d. A b c d"},
      {"", ""},
      {"no terminator at all, just words  ", "no terminator at all, just words  "},
      {"One two three four!\nOne two three four!\nfive", "One two three four!\nfive"},
      {"One two three four? One two three four? One two three four? End.",
       "One two three four? End."},  // three copies keep one
      {"One two three four. Other clause here now. One two three four.",
       "One two three four. Other clause here now. One two three four."},  // not neighbours
      {"One two three four. One two three four!", "One two three four. One two three four!"},
      {"...", "..."},
      {"Ünïcode wörds härë too. \u00A0Ünïcode wörds härë too.", "Ünïcode wörds härë too."},
  };
  for (const auto& c : cases) EXPECT_EQ(dedup_adjacent_repeated_clause(c.in), c.want) << c.in;
}

}  // namespace
