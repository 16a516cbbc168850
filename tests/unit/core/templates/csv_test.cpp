/*
 * Checks three things. parse_csv turns a whole byte string into a header and data rows, or refuses
 * it. CsvReader must reach the same result from any split of those bytes and can stop after a row
 * limit. match_csv_to_variables turns each row into a map from template variable to cell. The
 * dialect table is shared: the streaming test feeds every one of its inputs in pieces and compares
 * the outcome with parse_csv, refusals included.
 */
#include "core/templates/csv.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavlo::core::templates {
namespace {

using Row = std::vector<std::string>;

// Returns the parsed table, or an empty CsvTable after recording a failure tagged with the input,
// so the caller's comparison still runs and reports its own mismatch.
CsvTable parsed(std::string_view bytes) {
  auto t = parse_csv(bytes);
  EXPECT_TRUE(t.has_value()) << bytes;
  return t.value_or(CsvTable{});
}

// One dialect input: a label printed on failure, the raw bytes, and the expected table,
// brace-initialized as header then data rows.
struct DialectCase {
  const char* name;
  std::string bytes;
  CsvTable table;
};

// Kept in a function-local static so both the whole-input test and the piece-by-piece test read
// the same cases. CR, LF and CRLF each end a row, and blank lines are skipped. A leading mark is
// dropped and spaces are kept. Rows keep their own length, so "," gives two empty cells. Text
// after a closing quote joins the field, so "x"y gives xy. A quote never closed runs to the end of
// input, commas and line breaks included.
const std::vector<DialectCase>& dialect_cases() {
  static const std::vector<DialectCase> cases = {
      {"empty", "", {}},
      {"header only", "a,b\r\n", {{"a", "b"}, {}}},
      {"byte-order mark", "\xEF\xBB\xBFName,x\n1,2", {{"Name", "x"}, {{"1", "2"}}}},
      {"mixed line ends", "h\r\n1\n2\r3\r\n4", {{"h"}, {{"1"}, {"2"}, {"3"}, {"4"}}}},
      {"blank lines", "h\n\n1\r\n\r\n\r\n2\n\n", {{"h"}, {{"1"}, {"2"}}}},
      {"quoted comma", "n,x\n\"Smith, Jr.\",y", {{"n", "x"}, {{"Smith, Jr.", "y"}}}},
      {"doubled quote", "n\n\"say \"\"hi\"\"\"", {{"n"}, {{"say \"hi\""}}}},
      {"quoted line breaks", "n,m\n\"a\r\nb\nc\",d", {{"n", "m"}, {{"a\r\nb\nc", "d"}}}},
      {"quote inside unquoted", "n\nab\"c\"", {{"n"}, {{"ab\"c\""}}}},
      {"spaces kept", " a , b \n  x ,y ", {{" a ", " b "}, {{"  x ", "y "}}}},
      {"ragged rows", "a,b\n1\n1,2,3\n,", {{"a", "b"}, {{"1"}, {"1", "2", "3"}, {"", ""}}}},
      {"quoted empty", "a\n\"\"", {{"a"}, {{""}}}},
      {"text after closing quote", "a\n\"x\"y,z", {{"a"}, {{"xy", "z"}}}},
      {"quote open at the end", "a\n\"x,\ny", {{"a"}, {{"x,\ny"}}}},
      {"braces in header", "{{ Date }},x\n1,2", {{"{{ Date }}", "x"}, {{"1", "2"}}}},
      {"a mark and nothing else", "\xEF\xBB\xBF", {}},
  };
  return cases;
}

TEST(ParseCsv, Dialect) {
  for (const auto& c : dialect_cases()) EXPECT_EQ(parsed(c.bytes), c.table) << c.name;
}

// Bytes that are not UTF-8 make parse_csv return no table wherever they sit: data row, header or
// quoted field. The last check shows valid multi-byte text passes.
TEST(ParseCsv, RefusesWhatIsNotUtf8) {
  EXPECT_FALSE(parse_csv("name\nJos\xE9\n"));              // Latin-1 é
  EXPECT_FALSE(parse_csv("n\xE9m\n1\n"));                  // in the header
  EXPECT_FALSE(parse_csv("n\n\"a\xff,b\""));               // inside quotes
  // Two of the mark's three bytes are not taken as a mark; they stay as text and then fail the
  // UTF-8 check.
  EXPECT_FALSE(parse_csv("\xEF\xBB"));                      // a mark cut short is text
  EXPECT_TRUE(parse_csv("name\nJosé\n"));
}

// The file arrives in pieces that end anywhere: inside the byte-order mark, between the two
// quotes of a doubled quote, between CR and LF, inside a character.
TEST(CsvReader, PiecesOfAnySizeReadAsTheWhole) {
  // Extra inputs: a cut-short mark, an unclosed quote ending on the first byte of a multi-byte
  // character, and a quoted field holding a complete character and a doubled quote, closed and
  // followed by a trailing CR.
  std::vector<std::string> inputs = {"\xEF\xBB", "a\n\"x\xC3", "a\n\"x\xC3\xA9\"\"\"\r"};
  for (const auto& c : dialect_cases()) inputs.push_back(c.bytes);
  for (const auto& bytes : inputs)
    for (std::size_t piece = 1; piece <= 4; ++piece) {
      CsvReader reader;
      // substr clamps the last piece to what is left: five bytes in pieces of four are fed as
      // four, then one.
      for (std::size_t at = 0; at < bytes.size(); at += piece) reader.feed(std::string_view(bytes).substr(at, piece));
      EXPECT_EQ(reader.finish(), parse_csv(bytes)) << bytes << ", pieces of " << piece;
      // A reader built without a limit never reports truncation.
      EXPECT_FALSE(reader.truncated());
    }
}

// With a limit of two the header is not counted, so "h\n1\n2" fills the limit exactly. Reading
// stops at the first byte of a third data row. Blank lines after the second row begin no row.
TEST(CsvReader, StopsWhereTheRowPastTheLimitBegins) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::vector<Row>> rows;  // none: refused
    bool truncated;
  };
  const Case cases[] = {
      {"exactly the limit, blank lines after", "h\n1\n2\n\r\n\n", {{{"1"}, {"2"}}}, false},
      {"one row more", "h\n1\n2\n3", {{{"1"}, {"2"}}}, true},
      {"a quoted row more", "h\n\"1\n1\"\n2\r\n\"3", {{{"1\n1"}, {"2"}}}, true},
      // What follows the limit is never read: not even a field that is no UTF-8.
      {"a bad row more", "h\n1\n2\n\xff,\xfe\n4\n", {{{"1"}, {"2"}}}, true},
      {"a bad row within", "h\n1\n\xff\n3\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    CsvReader reader(2);
    bool wanted = true;
    // Feeds one byte at a time and stops at the first feed that returns false; the cases show this
    // happens both at the limit and on a refusal.
    for (std::size_t at = 0; at < c.bytes.size() && wanted; ++at) wanted = reader.feed(c.bytes.substr(at, 1));
    EXPECT_EQ(!wanted, c.truncated || !c.rows) << c.name << ": stopped";
    const auto table = reader.finish();
    EXPECT_EQ(reader.truncated(), c.truncated) << c.name;
    // The ASSERT ends the test before *c.rows is read in a case where the reader returned a table
    // that was not expected.
    ASSERT_EQ(table.has_value(), c.rows.has_value()) << c.name;
    if (table) {
      EXPECT_EQ(table->rows, *c.rows) << c.name;
    }
  }
}

TEST(MatchCsv, ColumnsToVariables) {
  const std::vector<std::string> vars{"name", "Date", "email", "client"};
  // The mark is dropped from Name, and " {{ Date }} " matches Date after trimming and brace
  // removal. EMAIL matches email by case, and Notes matches nothing. Both client and CLIENT match
  // client. Row three has two cells; row four has two more than the header, and the extras are
  // ignored.
  const auto table = parsed(
      "\xEF\xBB\xBFName, {{ Date }} ,EMAIL,Notes,client,CLIENT\n"
      "Ann,2024-05-01,a@x, n ,c1,\n"
      "Bob,,b@x,n,c1,c2\n"
      " Cy ,d\n"
      "Di,d,e,n,c,c,extra,extra\n");
  const auto maps = match_csv_to_variables(table, vars);
  ASSERT_EQ(maps.size(), 4u);
  EXPECT_EQ(maps[0], (Values{{"name", "Ann"}, {"Date", "2024-05-01"}, {"email", "a@x"}, {"client", "c1"}}));
  // The empty Date cell leaves Date out; the later client column's non-empty cell wins.
  EXPECT_EQ(maps[1], (Values{{"name", "Bob"}, {"email", "b@x"}, {"client", "c2"}}));
  EXPECT_EQ(maps[2], (Values{{"name", " Cy "}, {"Date", "d"}}));  // untrimmed; short row
  EXPECT_EQ(maps[3], (Values{{"name", "Di"}, {"Date", "d"}, {"email", "e"}, {"client", "c"}}));

  // With no variables each row still yields an empty map, so the count stays four.
  EXPECT_EQ(match_csv_to_variables(table, {}), std::vector<Values>(4));
}

TEST(MatchCsv, HeaderForms) {
  struct Case {
    const char* header;
    bool matches;
  };
  const Case cases[] = {
      {"Total", true},  {"{{total}}", true}, {"  {{ TOTAL }}  ", true}, {"{{total}", false},
      {"{total}", false}, {"to tal", false}, {"Totals", false},        {"{{}}", false},
      {"TÓTAL", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    // A one-column table with one row, so maps[0] always exists; only whether total was filled is
    // checked.
    const auto maps = match_csv_to_variables(CsvTable{{c.header}, {{"v"}}}, {"total", "{{}}"});
    EXPECT_EQ(maps[0].count("total") == 1, c.matches) << c.header;
  }
}

TEST(MatchCsv, OfVariablesEqualButForCaseTheFirstOwnsTheColumn) {
  // Name, the first of the three case variants in the list, is the only one filled, with the first
  // column's a. name and NAME are left out, and x matches no column.
  const auto maps = match_csv_to_variables(CsvTable{{"NAME", "Name"}, {{"a", ""}}}, {"x", "Name", "name", "NAME"});
  EXPECT_EQ(maps[0], (Values{{"Name", "a"}}));
}

}  // namespace
}  // namespace tavlo::core::templates
