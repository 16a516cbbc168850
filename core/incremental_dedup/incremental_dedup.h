// Overlapping incremental passes, and the speech model itself, leave a clause twice in a row.
// This drops the second copy; everything else comes back byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::core::incremental_dedup {

// Clauses end at ".", "!" or "?". A clause of four or more words that equals the last kept one
// (both trimmed; case, accents and punctuation count) is dropped with its leading white space.
std::string dedup_adjacent_repeated_clause(std::string_view text);

}  // namespace tavlo::core::incremental_dedup
