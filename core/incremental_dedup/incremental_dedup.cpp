/*
 * Splits text into clauses, then rebuilds it clause by clause, skipping each clause that repeats
 * the last one kept. Kept clauses are appended byte for byte.
 */
#include "core/incremental_dedup/incremental_dedup.h"

#include <vector>

#include "core/text/unicode.h"

namespace tavlo::core::incremental_dedup {
namespace {

// Short clauses ("Yes. Yes.") repeat on purpose too often to be treated as echoes.
constexpr std::size_t kMinWords = 4;

// Each clause keeps its end mark and the white space before it, so joining all the clauses gives
// back the exact text; a tail with no end mark becomes the last clause. "Go. Go!" gives "Go." and
// " Go!".
std::vector<std::string_view> split_clauses(std::string_view text) {
  std::vector<std::string_view> clauses;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' || text[i] == '!' || text[i] == '?') {
      clauses.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) clauses.push_back(text.substr(start));
  return clauses;
}

}  // namespace

std::string dedup_adjacent_repeated_clause(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view last_kept;
  bool have_last = false;
  for (std::string_view clause : split_clauses(text)) {
    const std::string_view trimmed = text::trim(clause);
    // Words are counted on the untrimmed clause. `last_kept` changes only when a clause is kept,
    // so three copies in a row shrink to one.
    if (have_last && text::split_whitespace(clause).size() >= kMinWords &&
        trimmed == text::trim(last_kept))
      continue;
    out.append(clause);
    last_kept = clause;
    have_last = true;
  }
  return out;
}

}  // namespace tavlo::core::incremental_dedup
