#include "core/templates/file_names.h"

#include <gtest/gtest.h>

namespace tavlo::core::templates {
namespace {

using Names = std::vector<std::string>;

// Checks build_filename, which fills a pattern and then turns it into one safe file name. Also
// checks dedupe_filenames, which makes a list of names distinct. Path separators, reserved
// characters and NUL become spaces, runs of spaces collapse, and ends are trimmed. An empty
// result, ".", ".." or a bare extension becomes Untitled. The extension is added unless the name
// already ends with it in any case. A device base name gets an underscore.
TEST(BuildFilename, Table) {
  struct Case {
    const char* pattern;
    Values values;
    const char* extension;
    const char* name;
  };
  // Placeholders without a value stay literal. "Ann: 2024" keeps one space because the colon's
  // space joins the one after it. ".env" has no stem to lose, so it is kept. "console" is longer
  // than a device name and stays as it is.
  const Case cases[] = {
      {"{{client}} — Invoice", {{"client", "Acme/Europe"}}, "docx", "Acme Europe — Invoice.docx"},
      {"{{client}}: {{date}}", {{"client", "Ann"}, {"date", "2024/05/01"}}, "docx", "Ann 2024 05 01.docx"},
      {"{{a}}-{{b}}", {}, "docx", "{{a}}-{{b}}.docx"},
      {"/\\:*?\"<>|", {}, "docx", "Untitled.docx"},
      {"   ", {}, "docx", "Untitled.docx"},
      {"", {}, "txt", "Untitled.txt"},
      {"{{x}}", {{"x", ""}}, "docx", "Untitled.docx"},
      {"Report.DOCX", {}, "docx", "Report.DOCX"},
      {"report.docx.bak", {}, "docx", "report.docx.bak.docx"},
      {"notes", {}, "txt", "notes.txt"},
      {"/ Ann /", {}, "docx", "Ann.docx"},
      {"a\tb", {}, "txt", "a\tb.txt"},  // other controls are not this step's business
      // Nothing leaves the chosen folder, and nothing is nameless or a device.
      {"{{p}}", {{"p", "../../etc/passwd"}}, "txt", "etc passwd.txt"},
      {"{{p}}", {{"p", ".."}}, "docx", "Untitled.docx"},
      {"..", {}, "docx", "Untitled.docx"},
      {".", {}, "docx", "Untitled.docx"},
      {"{{p}}", {{"p", std::string("a\0b", 3)}}, "docx", "a b.docx"},
      {".docx", {}, "docx", "Untitled.docx"},
      {".env", {}, "txt", ".env.txt"},
      {"CON", {}, "docx", "CON_.docx"},
      {"nul.tar", {}, "docx", "nul_.tar.docx"},
      {"com1", {}, "txt", "com1_.txt"},
      {"console", {}, "txt", "console.txt"},
  };
  // Beyond the exact expected name, every result is checked to hold no slash, backslash or NUL and
  // not to start with "..".
  for (const auto& c : cases) {
    const std::string name = build_filename(c.pattern, c.values, c.extension);
    EXPECT_EQ(name, c.name) << c.pattern;
    EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << c.pattern;
    EXPECT_FALSE(name.starts_with("..")) << c.pattern;
  }
}

TEST(DedupeFilenames, Table) {
  struct Case {
    Names in;
    Names out;
  };
  // The first of each group stays unchanged and later ones take " (n)" before the last extension,
  // keeping their own case. Comparison folds case fully, as Straße and STRASSE show. A name
  // already in the list, like "a (2).docx", is skipped when numbering. A leading dot is not an
  // extension.
  const Case cases[] = {
      {{"a.docx", "A.docx", "a.docx"}, {"a.docx", "A (2).docx", "a (3).docx"}},
      {{"a (2).docx", "a.docx", "a.docx"}, {"a (2).docx", "a.docx", "a (3).docx"}},
      {{".env", ".env"}, {".env", ".env (2)"}},
      {{"x", "x", "x"}, {"x", "x (2)", "x (3)"}},
      {{"Élan.docx", "élan.docx"}, {"Élan.docx", "élan (2).docx"}},
      {{"ΣΟΦΟΣ.txt", "σοφος.txt"}, {"ΣΟΦΟΣ.txt", "σοφος (2).txt"}},
      {{"Straße.txt", "STRASSE.txt"}, {"Straße.txt", "STRASSE (2).txt"}},
      {{"a.b.c", "A.B.C"}, {"a.b.c", "A.B (2).C"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dedupe_filenames(c.in), c.out) << c.in.size();
}

}  // namespace
}  // namespace tavlo::core::templates
