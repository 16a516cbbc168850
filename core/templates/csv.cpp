#include "core/templates/csv.h"

#include <algorithm>
#include <unordered_map>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace tavlo::core::templates {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Appends to `field` the bytes of `in` from `pos` up to `stop`, or to the end of the piece when
// `stop` is npos (the field goes on in the next one), and leaves `pos` there.
void append_up_to(std::string& field, std::string_view in, std::size_t& pos, std::size_t stop) {
  const std::size_t end = std::min(stop, in.size());
  field.append(in.substr(pos, end - pos));
  pos = end;
}

}  // namespace

CsvReader::CsvReader(std::size_t max_rows) : max_rows_(max_rows) {}

bool CsvReader::feed(std::string_view piece) {
  if (stopped_) return false;
  if (!started_) {
    // The mark counts only at the very start, which may come in pieces shorter than it.
    const std::size_t n = std::min(piece.size(), kByteOrderMark.size() - start_.size());
    start_.append(piece.substr(0, n));
    piece.remove_prefix(n);
    if (start_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(start_)) return true;
    started_ = true;
    if (start_ != kByteOrderMark) take(start_);
    start_.clear();
  }
  take(piece);
  return !stopped_;
}

std::optional<CsvTable> CsvReader::finish() {
  if (!started_) {  // a file shorter than the mark
    started_ = true;
    take(start_);
  }
  if (!stopped_ && state_ != State::BetweenRecords) {  // the last record ends with the file
    end_field();
    if (!failed_) end_record();
  }
  stopped_ = true;
  if (failed_) return std::nullopt;
  return std::move(table_);
}

void CsvReader::take(std::string_view in) {
  std::size_t pos = 0;
  while (pos < in.size() && !stopped_) {
    switch (state_) {
      case State::BetweenRecords:
        if (is_line_end(in[pos])) {  // an empty line, or the rest of a CR LF
          ++pos;
          break;
        }
        if (have_header_ && table_.rows.size() >= max_rows_) {
          truncated_ = true;
          stopped_ = true;
          return;
        }
        state_ = State::FieldStart;  // this byte is the first of the record's first field
        break;
      case State::FieldStart:
        if (in[pos] == '"') {
          ++pos;
          state_ = State::Quoted;
        } else {
          state_ = State::Unquoted;
        }
        break;
      case State::Unquoted: {
        const std::size_t stop = in.find_first_of(",\r\n", pos);
        append_up_to(field_, in, pos, stop);
        if (stop == std::string_view::npos) break;
        ++pos;
        end_field();
        if (stopped_) return;
        if (in[stop] == ',')
          state_ = State::FieldStart;
        else
          end_record();
        break;
      }
      case State::Quoted: {
        const std::size_t quote = in.find('"', pos);
        append_up_to(field_, in, pos, quote);
        if (quote != std::string_view::npos) {
          ++pos;
          state_ = State::QuoteInQuoted;
        }
        break;
      }
      case State::QuoteInQuoted:
        if (in[pos] == '"') {  // "" inside quotes is one quote
          field_.push_back('"');
          ++pos;
          state_ = State::Quoted;
        } else {
          // The closing quote. Text after it is kept as part of the field rather than lost.
          state_ = State::Unquoted;
        }
        break;
    }
  }
}

void CsvReader::end_field() {
  if (!text::is_valid_utf8(field_)) {
    failed_ = true;
    stopped_ = true;
    return;
  }
  record_.push_back(std::move(field_));
  field_.clear();
}

void CsvReader::end_record() {
  if (!have_header_) {
    table_.headers = std::move(record_);
    have_header_ = true;
  } else {
    table_.rows.push_back(std::move(record_));
  }
  record_.clear();
  state_ = State::BetweenRecords;
}

std::optional<CsvTable> parse_csv(std::string_view bytes) {
  CsvReader reader;
  reader.feed(bytes);
  return reader.finish();
}

std::vector<Values> match_csv_to_variables(const CsvTable& table,
                                           const std::vector<std::string>& variables) {
  // Each variable under its spelling with ASCII letters lowered, which is equal for exactly
  // the names that compare equal without case; of several such, the first owns the spelling.
  std::unordered_map<std::string, const std::string*> by_folded;
  by_folded.reserve(variables.size());
  for (const auto& v : variables) by_folded.emplace(text::ascii_lower(v), &v);

  // The variable each column belongs to, or none.
  std::vector<const std::string*> owner(table.headers.size(), nullptr);
  for (std::size_t i = 0; i < table.headers.size(); ++i) {
    std::string_view h = text::trim(table.headers[i]);
    if (h.size() >= 4 && h.starts_with("{{") && h.ends_with("}}"))
      h = text::trim(h.substr(2, h.size() - 4));
    if (const auto it = by_folded.find(text::ascii_lower(h)); it != by_folded.end()) owner[i] = it->second;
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
