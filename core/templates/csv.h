// CSV rows for bulk generation: the file's first record names the columns, every later record
// is one document's values. The dialect is small and exact: an optional UTF-8 byte-order mark,
// records ended by LF, CR or CR LF in any mix (empty lines are no record), comma-separated
// fields, a field that begins with a double quote runs to its closing quote ("" inside is one
// quote) and may hold commas and line breaks; a quote elsewhere is an ordinary character.
// Fields are kept exactly as written, never trimmed. Bad quoting is read leniently.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/templates/placeholders.h"

namespace tavlo::core::templates {

struct CsvTable {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;  // each may be shorter or longer than headers

  bool operator==(const CsvTable&) const = default;
};

// Nothing when a field is not valid UTF-8 (a file saved in a legacy single-byte encoding).
std::optional<CsvTable> parse_csv(std::string_view bytes);

// One value map per row, in row order. A column belongs to the first variable that equals its
// trimmed header (braces around the header allowed: "{{ Date }}"), ASCII letters compared
// without case; other columns, and empty cells, give nothing. A later column wins over an
// earlier one for the same variable. Keys are spelled as in `variables`.
std::vector<Values> match_csv_to_variables(const CsvTable& table,
                                           const std::vector<std::string>& variables);

}  // namespace tavlo::core::templates
