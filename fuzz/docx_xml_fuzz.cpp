// One XML part of a DOCX template, as the tokenizer and the part rewriter of the filler read
// it: templates are files users bring. The tokenizer must cover the input with its events byte
// for byte, in order, each event shaped as its kind says, and every character data it accepts
// must decode. The rewriter must accept or refuse without a fault; what it writes for a part
// that is a well-formed XML document (as libxml2 judges it) is one too, and a part with no
// brace at all comes back byte-identical.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/templates/fill.h"
#include "core/templates/xml_tokens.h"
#include "fuzz/docx_values.h"
#include "fuzz/expect.h"
#include "tests/support/well_formed_xml.h"

namespace {

namespace xml = tavlo::core::templates::xml;

void expect_event_shaped(const xml::Event& e) {
  const std::string_view raw = e.raw;
  TAVLO_FUZZ_EXPECT(!raw.empty());
  switch (e.kind) {
    case xml::EventKind::StartTag:
    case xml::EventKind::EmptyTag:
      TAVLO_FUZZ_EXPECT(raw.front() == '<' && raw.back() == '>' && !e.name.empty());
      TAVLO_FUZZ_EXPECT(raw.substr(1, e.name.size()) == e.name);
      TAVLO_FUZZ_EXPECT((e.kind == xml::EventKind::EmptyTag) == raw.ends_with("/>"));
      break;
    case xml::EventKind::EndTag:
      TAVLO_FUZZ_EXPECT(raw.starts_with("</") && raw.back() == '>' && !e.name.empty());
      TAVLO_FUZZ_EXPECT(raw.substr(2, e.name.size()) == e.name);
      break;
    case xml::EventKind::Text: {
      TAVLO_FUZZ_EXPECT(raw.find('<') == std::string_view::npos && e.name.empty());
      std::string decoded;
      TAVLO_FUZZ_EXPECT(xml::append_decoded(raw, decoded));
      break;
    }
    case xml::EventKind::CData: TAVLO_FUZZ_EXPECT(raw.starts_with("<![CDATA[") && raw.ends_with("]]>")); break;
    case xml::EventKind::Comment: TAVLO_FUZZ_EXPECT(raw.starts_with("<!--") && raw.ends_with("-->")); break;
    case xml::EventKind::Processing: TAVLO_FUZZ_EXPECT(raw.starts_with("<?") && raw.ends_with("?>")); break;
    case xml::EventKind::Doctype: TAVLO_FUZZ_EXPECT(raw.starts_with("<!DOCTYPE") && raw.back() == '>'); break;
  }
}

void tokenize(std::string_view part) {
  xml::Tokenizer tokens(part);
  xml::Event e;
  std::size_t covered = 0;
  std::size_t open = 0;
  while (true) {
    const auto status = tokens.next(e);
    if (status == xml::Tokenizer::Status::Error) {
      TAVLO_FUZZ_EXPECT(tokens.next(e) == xml::Tokenizer::Status::Error);
      return;
    }
    if (status == xml::Tokenizer::Status::End) break;
    expect_event_shaped(e);
    // Each event is the next stretch of the input itself, not a copy.
    TAVLO_FUZZ_EXPECT(e.raw.data() == part.data() + covered);
    covered += e.raw.size();
    if (e.kind == xml::EventKind::StartTag) ++open;
    if (e.kind == xml::EventKind::EndTag) {
      TAVLO_FUZZ_EXPECT(open > 0);
      --open;
    }
    TAVLO_FUZZ_EXPECT(tokens.depth() == open);
  }
  TAVLO_FUZZ_EXPECT(covered == part.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view part(reinterpret_cast<const char*>(data), size);
  tokenize(part);
  const auto rewritten = tavlo::core::templates::rewrite_xml_part(part, tavlo::fuzz::docx_values());
  if (!rewritten) return 0;
  // Without a brace (also none spelled as a character reference) there is no placeholder; one
  // "{" and another may still meet across markup inside a text element.
  if (part.find('{') == std::string_view::npos && part.find("&#") == std::string_view::npos)
    TAVLO_FUZZ_EXPECT(*rewritten == part);
  if (tavlo::test::well_formed_xml(part)) TAVLO_FUZZ_EXPECT(tavlo::test::well_formed_xml(*rewritten));
  return 0;
}
