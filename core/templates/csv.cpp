#include "core/templates/csv.h"

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace tavlo::core::templates {

namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Reads one field starting at `pos` (at a field's first byte) and leaves `pos` on the
// separator, line end or end of input that follows it.
std::string read_field(std::string_view in, std::size_t& pos) {
  std::string field;
  if (pos < in.size() && in[pos] == '"') {
    ++pos;
    while (pos < in.size()) {
      const char c = in[pos];
      if (c == '"') {
        if (pos + 1 < in.size() && in[pos + 1] == '"') {
          field.push_back('"');
          pos += 2;
          continue;
        }
        ++pos;  // closing quote
        break;
      }
      field.push_back(c);
      ++pos;
    }
    // Text after the closing quote is kept as part of the field rather than lost.
  }
  while (pos < in.size() && in[pos] != ',' && !is_line_end(in[pos])) field.push_back(in[pos++]);
  return field;
}

}  // namespace

std::optional<CsvTable> parse_csv(std::string_view in) {
  if (in.starts_with("\xEF\xBB\xBF")) in.remove_prefix(3);
  CsvTable table;
  bool have_header = false;
  std::size_t pos = 0;
  while (pos < in.size()) {
    if (is_line_end(in[pos])) {  // an empty line, or the rest of a CR LF
      ++pos;
      continue;
    }
    std::vector<std::string> record;
    while (true) {
      record.push_back(read_field(in, pos));
      if (!text::is_valid_utf8(record.back())) return std::nullopt;
      if (pos < in.size() && in[pos] == ',') {
        ++pos;
        continue;
      }
      break;  // line end or end of input
    }
    if (!have_header) {
      table.headers = std::move(record);
      have_header = true;
    } else {
      table.rows.push_back(std::move(record));
    }
  }
  return table;
}

std::vector<Values> match_csv_to_variables(const CsvTable& table,
                                           const std::vector<std::string>& variables) {
  // The variable each column belongs to, or none.
  std::vector<const std::string*> owner(table.headers.size(), nullptr);
  for (std::size_t i = 0; i < table.headers.size(); ++i) {
    std::string_view h = text::trim(table.headers[i]);
    if (h.size() >= 4 && h.starts_with("{{") && h.ends_with("}}"))
      h = text::trim(h.substr(2, h.size() - 4));
    for (const auto& v : variables)
      if (text::eq_ignore_ascii_case(v, h)) {
        owner[i] = &v;
        break;
      }
  }
  std::vector<Values> maps;
  maps.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    Values m;
    for (std::size_t i = 0; i < row.size() && i < owner.size(); ++i)
      if (owner[i] && !row[i].empty()) m[*owner[i]] = row[i];
    maps.push_back(std::move(m));
  }
  return maps;
}

}  // namespace tavlo::core::templates
