// A DOCX template filled whole. The input is the archive's parts, split at each "\n--part--\n"
// line (the dictionary holds it): the first is word/document.xml, the next ones take the names
// of kNames in turn (headers and footers the filler rewrites, and parts it must leave alone),
// so the fuzzer works on the XML rather than on compressed bytes. The archive is written by
// our own writer, so it always opens. The fill must then succeed exactly when every part it
// rewrites rewrites; the filled archive has the same entries in the same order, every part not
// rewritten byte-identical, every rewritten one as rewrite_xml_part gives it, and well-formed
// whenever its source was (as libxml2 judges it).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/templates/discovery.h"
#include "core/templates/fill.h"
#include "core/templates/zip_archive.h"
#include "fuzz/docx_values.h"
#include "fuzz/expect.h"
#include "tests/support/well_formed_xml.h"

namespace {

namespace templates = tavlo::core::templates;

constexpr std::string_view kSeparator = "\n--part--\n";
constexpr std::array<std::string_view, 7> kNames{
    "word/document.xml", "word/header1.xml", "word/styles.xml",  "word/footer12.xml",
    "word/Header2.xml",  "media/image1.png", "word/header.xml",
};

std::vector<std::string_view> split_parts(std::string_view input) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < kNames.size()) {
    const std::size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(input);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = split_parts({reinterpret_cast<const char*>(data), size});
  std::vector<templates::zip::NewEntry> entries;
  for (std::size_t i = 0; i < parts.size(); ++i) entries.push_back({kNames[i], parts[i]});
  const auto archive = templates::zip::write(entries);
  TAVLO_FUZZ_EXPECT(archive.has_value());

  const auto& values = tavlo::fuzz::docx_values();
  std::vector<std::optional<std::string>> expected(parts.size());
  bool all_rewrite = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!templates::is_template_xml_part(kNames[i])) continue;
    expected[i] = templates::rewrite_xml_part(parts[i], values);
    all_rewrite = all_rewrite && expected[i].has_value();
  }

  const auto filled = templates::fill_template(*archive, templates::TemplateKind::Docx, values);
  TAVLO_FUZZ_EXPECT(filled.has_value() == all_rewrite);
  if (!filled) return 0;

  auto reader = templates::zip::Reader::open(*filled);
  TAVLO_FUZZ_EXPECT(reader.has_value());
  TAVLO_FUZZ_EXPECT(reader->size() == parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    TAVLO_FUZZ_EXPECT(reader->names()[i] == kNames[i]);
    const auto content = reader->read(i);
    TAVLO_FUZZ_EXPECT(content.has_value());
    if (!templates::is_template_xml_part(kNames[i])) {
      TAVLO_FUZZ_EXPECT(*content == parts[i]);
      continue;
    }
    TAVLO_FUZZ_EXPECT(*content == *expected[i]);
    if (tavlo::test::well_formed_xml(parts[i])) TAVLO_FUZZ_EXPECT(tavlo::test::well_formed_xml(*content));
  }
  return 0;
}
