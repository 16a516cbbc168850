// CSV rows for bulk generation: the file's first record names the columns, every later record
// is one document's values. The dialect is small and exact: an optional UTF-8 byte-order mark,
// records ended by LF, CR or CR LF in any mix (empty lines are no record), comma-separated
// fields, a field that begins with a double quote runs to its closing quote ("" inside is one
// quote) and may hold commas and line breaks; a quote elsewhere is an ordinary character.
// Fields are kept exactly as written, never trimmed. Bad quoting is read leniently.
#pragma once

#include <cstddef>
#include <limits>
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

// The same reading, fed the file piece by piece (pieces may end anywhere, inside a field, a
// quote pair or a line end) and keeping the header and at most `max_rows` rows: once another
// row begins it stops and says so, so a long file costs what its first rows hold, however
// much follows them.
class CsvReader {
 public:
  explicit CsvReader(std::size_t max_rows = std::numeric_limits<std::size_t>::max());

  // False once nothing more is wanted: a row past `max_rows` began, or a field was not UTF-8.
  bool feed(std::string_view piece);
  // What was read, the file having ended; nothing when a field was not UTF-8 (within the
  // header and the rows kept).
  std::optional<CsvTable> finish();
  // A row past `max_rows` began.
  bool truncated() const { return truncated_; }

 private:
  enum class State { BetweenRecords, FieldStart, Unquoted, Quoted, QuoteInQuoted };
  void take(std::string_view bytes);
  void end_field();
  void end_record();

  std::size_t max_rows_;
  State state_ = State::BetweenRecords;
  std::string start_;  // the first bytes, until it is known whether they are a byte-order mark
  bool started_ = false;
  bool stopped_ = false;
  bool failed_ = false;
  bool truncated_ = false;
  bool have_header_ = false;
  std::string field_;
  std::vector<std::string> record_;
  CsvTable table_;
};

// One value map per row, in row order. A column belongs to the first variable that equals its
// trimmed header (braces around the header allowed: "{{ Date }}"), ASCII letters compared
// without case; other columns, and empty cells, give nothing. A later column wins over an
// earlier one for the same variable. Keys are spelled as in `variables`. Headers are matched
// through a table of the variables, so thousands of each cost no more than a few.
std::vector<Values> match_csv_to_variables(const CsvTable& table,
                                           const std::vector<std::string>& variables);

}  // namespace tavlo::core::templates
