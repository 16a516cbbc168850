// A bulk generation's CSV file and its output names. Byte 0 picks the template's kind (the
// extension), the text up to the first line feed is the user's file-name pattern (UTF-8, as the
// command's JSON brings it; its placeholders are the template's variables) and the rest is
// the CSV file as the user picked it.
// The reader must refuse only a file that is no UTF-8, and what it reads must come back the
// same when written again with every field quoted. Each row's values belong to the variables
// and are cells of that row. Every output name must name a file directly inside the folder
// (no separator or NUL, never "." or "..", no leading "..", a stem, the extension), and the
// names of a run must be distinct under full Unicode case folding and stay safe.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/templates/csv.h"
#include "core/templates/file_names.h"
#include "core/templates/placeholders.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "fuzz/expect.h"

namespace {

namespace templates = tavlo::core::templates;
namespace text = tavlo::core::text;

std::string quoted_csv(const templates::CsvTable& table) {
  std::string out;
  auto record = [&](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) out += ',';
      out += '"';
      for (char c : fields[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  };
  if (!table.headers.empty()) record(table.headers);
  for (const auto& row : table.rows) record(row);
  return out;
}

void expect_safe_name(const std::string& name, std::string_view extension) {
  TAVLO_FUZZ_EXPECT(text::is_valid_utf8(name));
  TAVLO_FUZZ_EXPECT(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
  TAVLO_FUZZ_EXPECT(name != "." && name != ".." && !name.starts_with(".."));
  const std::string suffix = "." + std::string(extension);
  TAVLO_FUZZ_EXPECT(text::ascii_lower(name).ends_with(suffix));
  TAVLO_FUZZ_EXPECT(!text::trim(std::string_view(name).substr(0, name.size() - suffix.size())).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view extension = data[0] % 2 ? "txt" : "docx";
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t line = rest.find('\n');
  const std::string_view pattern = rest.substr(0, line);
  const std::string_view csv = line == std::string_view::npos ? std::string_view() : rest.substr(line + 1);
  if (!text::is_valid_utf8(pattern)) return 0;

  const auto table = templates::parse_csv(csv);
  if (text::is_valid_utf8(csv)) TAVLO_FUZZ_EXPECT(table.has_value());
  if (!table) return 0;
  TAVLO_FUZZ_EXPECT(templates::parse_csv(quoted_csv(*table)) == table);

  const auto variables = templates::scan_placeholders(pattern);
  const auto rows = templates::match_csv_to_variables(*table, variables);
  TAVLO_FUZZ_EXPECT(rows.size() == table->rows.size());
  std::vector<std::string> names;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const auto& [key, value] : rows[r]) {
      TAVLO_FUZZ_EXPECT(std::find(variables.begin(), variables.end(), key) != variables.end());
      TAVLO_FUZZ_EXPECT(!value.empty());
      const auto& cells = table->rows[r];
      TAVLO_FUZZ_EXPECT(std::find(cells.begin(), cells.end(), value) != cells.end());
    }
    names.push_back(templates::build_filename(pattern, rows[r], extension));
    expect_safe_name(names.back(), extension);
  }

  const auto distinct = templates::dedupe_filenames(names);
  TAVLO_FUZZ_EXPECT(distinct.size() == names.size());
  std::set<std::string> folded;
  for (const auto& name : distinct) {
    expect_safe_name(name, extension);
    TAVLO_FUZZ_EXPECT(folded.insert(text::case_fold(name)).second);
  }
  return 0;
}
