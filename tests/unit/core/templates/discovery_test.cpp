/*
 * Checks discover_variables, which lists the placeholder names of a template once each, in
 * first-seen order, or refuses the template. Also checks is_template_xml_part, which picks the
 * DOCX parts searched. For DOCX, a name is assembled from the w:t text of one paragraph across its
 * runs, never across paragraphs. Numbered headers are searched before the body, then numbered
 * footers. A template whose text elements nest is refused by discovery and by fill_template alike.
 */
#include "core/templates/discovery.h"

#include <gtest/gtest.h>

#include "core/templates/fill.h"
#include "tests/unit/core/templates/docx_fixture.h"

namespace tavlo::core::templates {
namespace {

using Names = std::vector<std::string>;
using test::docx::make_docx;
using test::docx::paragraph;

// Wraps a body in the minimal archive from make_docx, with any further parts after document.xml.
std::optional<Names> docx_names(std::string_view body, const test::docx::Parts& more = {}) {
  return discover_variables(make_docx(body, more), TemplateKind::Docx);
}

TEST(TemplateXmlParts, Names) {
  struct Case {
    const char* name;
    bool part;
  };
  const Case cases[] = {
      {"word/document.xml", true},   {"word/header1.xml", true},  {"word/header12.xml", true},
      {"word/footer3.xml", true},    {"word/header.xml", false},  {"word/footer.xml", false},
      {"word/footnotes.xml", false}, {"word/comments.xml", false}, {"Word/document.xml", false},
      {"word/header1a.xml", false},  {"word/header1.XML", false}, {"xword/document.xml", false},
      {"word/document.xml.bak", false},
  };
  // Only the exact lowercase body name and headerN or footerN with one or more digits qualify;
  // case, a suffix, a prefix or a missing number all disqualify.
  for (const auto& c : cases) EXPECT_EQ(is_template_xml_part(c.name), c.part) << c.name;
}

TEST(DiscoverVariables, TextTemplates) {
  // "{{ client }}" and "{{client}}" give the same trimmed name and are listed once; CLIENT differs
  // by case and is listed separately.
  EXPECT_EQ(discover_variables("Dear {{ client }}, your {{client}} order and {{CLIENT}}", TemplateKind::Text),
            (Names{"client", "CLIENT"}));
  EXPECT_EQ(discover_variables("no placeholders", TemplateKind::Text), Names{});
  // Text that is not UTF-8 gives no list at all rather than an empty one.
  EXPECT_FALSE(discover_variables("caf\xE9 {{x}}", TemplateKind::Text));
}

TEST(DiscoverVariables, DocxParagraphsAndRuns) {
  struct Case {
    const char* what;
    std::string body;
    Names names;
  };
  // A w:p, even an empty one, ends the text a placeholder may span, while runs inside it join.
  // w:tab and w:br count as one space inside a name. Only w:t text counts, matched by local name
  // under any prefix. Character and entity references are decoded before names are read.
  const Case cases[] = {
      {"three runs, found once",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>{{</w:t></w:r><w:r><w:t>client</w:t></w:r>"
       "<w:r><w:rPr><w:b/></w:rPr><w:t>}}</w:t></w:r><w:r><w:t> and {{client}}</w:t></w:r></w:p>",
       {"client"}},
      {"across two paragraphs", paragraph({"{{cli"}) + paragraph({"ent}} {{ok}}"}), {"ok"}},
      {"an empty paragraph between", paragraph({"{{a"}) + "<w:p/>" + paragraph({"}}"}), {}},
      {"tab and break become spaces",
       "<w:p><w:r><w:t>{{first</w:t><w:tab/><w:t>name}} {{x</w:t><w:br/><w:t>y}}</w:t></w:r></w:p>",
       {"first name", "x y"}},
      {"only w:t counts",
       "<w:p><w:r><w:delText>{{gone}}</w:delText><w:instrText>{{field}}</w:instrText><w:t>{{kept}}</w:t></w:r></w:p>",
       {"kept"}},
      {"references resolved", paragraph({"{{a&amp;b}} {{&#x43;}}"}), {"a&b", "C"}},
      {"other prefixes", "<p><r><t>{{x}}</t></r></p><a:p><a:r><a:t>{{y}}</a:t></a:r></a:p>", {"x", "y"}},
      {"malformed part keeps what came before",
       paragraph({"{{before}}"}) + "<w:p><w:r></w:x><w:t>{{after}}</w:t></w:r></w:p>",
       {"before"}},
  };
  for (const auto& c : cases) EXPECT_EQ(docx_names(c.body), c.names) << c.what;
}

TEST(DiscoverVariables, HeadersBeforeTheBodyThenFooters) {
  using test::docx::header_xml;
  // The archive stores footer1 before both headers and header2 before header1. The unnumbered
  // header and the footnotes part are never searched.
  const auto names = docx_names(paragraph({"{{amount}} {{date}}"}),
                                {{"word/footer1.xml", header_xml("ftr", paragraph({"{{page}}"}))},
                                 {"word/header2.xml", header_xml("hdr", paragraph({"{{second}}"}))},
                                 {"word/header1.xml", header_xml("hdr", paragraph({"{{date}}"}))},
                                 {"word/header.xml", header_xml("hdr", paragraph({"{{unnumbered}}"}))},
                                 {"word/footnotes.xml", header_xml("footnotes", paragraph({"{{note}}"}))}});
  // header1 gives date and header2 gives second. The body then adds only amount, since date is
  // already listed, and the footer adds page.
  EXPECT_EQ(names, (Names{"date", "second", "amount", "page"}));
}

TEST(DiscoverVariables, CutOffBodyStillYieldsItsFirstNames) {
  std::string doc = test::docx::document_xml(paragraph({"{{first}}"}) + paragraph({"{{second}}"}));
  // The cut falls just before the second placeholder, leaving the body part unterminated.
  doc.resize(doc.find("{{second"));
  const auto bytes = test::docx::archive({{"word/document.xml", doc}});
  EXPECT_EQ(discover_variables(bytes, TemplateKind::Docx), Names{"first"});
}

TEST(DiscoverVariables, DocxFailures) {
  EXPECT_FALSE(discover_variables("not a zip at all", TemplateKind::Docx));
  EXPECT_FALSE(discover_variables(test::docx::archive({{"word/header1.xml", "<w:hdr/>"}}), TemplateKind::Docx));
  // Only the exact lowercase body name counts, so a differently cased body fails like a missing
  // one.
  EXPECT_FALSE(discover_variables(test::docx::archive({{"word/Document.xml", "<w:document/>"}}), TemplateKind::Docx));
  // A part stored with a method nobody supports.
  test::docx::RawEntry odd{"word/document.xml", "xxxx", 99, 0, 4};
  EXPECT_FALSE(discover_variables(test::docx::raw_zip({odd}), TemplateKind::Docx));
  // A readable document without placeholders gives an empty list, not a refusal.
  EXPECT_EQ(discover_variables(make_docx(paragraph({"plain"})), TemplateKind::Docx), Names{});
}

// A text element holding a text element or a paragraph can never be filled; taken in, such a
// template was listed with its variables and then failed every fill. It is refused when it is
// read, by the same rule the fill applies, wherever the part is; what the fill takes stays in.
TEST(DiscoverVariables, ADocumentWhoseTextElementsNestIsRefusedWhenItIsRead) {
  using test::docx::header_xml;
  // Each case gives a body, further parts, and whether the template is refused.
  const struct {
    const char* what;
    std::string body;
    test::docx::Parts more;
    bool refused;
  } cases[] = {
      {"a text element inside one", "<w:p><w:r><w:t>a<w:t>{{x}}</w:t>b</w:t></w:r></w:p>", {}, true},
      {"a text element of another prefix inside one",
       "<w:p><w:r><w:t>{{x}}<a:t xmlns:a=\"urn:a\">y</a:t>z</w:t></w:r></w:p>", {}, true},
      {"a paragraph inside a text element",
       "<w:p><w:r><w:t>{{x}}<w:p><w:r><w:t>inner</w:t></w:r></w:p>after</w:t></w:r></w:p>", {}, true},
      {"a paragraph inside a text element of a nested paragraph",
       "<w:p><w:r><w:pict><w:p><w:r><w:t>a<w:p>b</w:p>c</w:t></w:r></w:p></w:pict></w:r></w:p>", {}, true},
      {"a text element inside one in a header only",
       paragraph({"{{x}}"}),
       {{"word/header1.xml", header_xml("hdr", "<w:p><w:r><w:t>a<w:t>b</w:t></w:t></w:r></w:p>")}},
       true},
      {"a text box paragraph inside a run, beside its text",
       "<w:p><w:r><w:t>{{x}}</w:t><w:pict><w:p><w:r><w:t>{{y}}</w:t></w:r></w:p></w:pict><w:t>{{x}}</w:t></w:r></w:p>",
       {},
       false},
      {"text elements one after another", paragraph({"{{x}}", "{{y}}"}), {}, false},
      {"a text element outside any paragraph", "<w:t>{{x}}</w:t>" + paragraph({"{{y}}"}), {}, false},
  };
  // Each case is checked twice, so discovery and a full fill with values for x and y must agree on
  // refusal.
  for (const auto& c : cases) {
    const std::string doc = make_docx(c.body, c.more);
    EXPECT_EQ(!discover_variables(doc, TemplateKind::Docx), c.refused) << c.what;
    EXPECT_EQ(!fill_template(doc, TemplateKind::Docx, {{"x", "1"}, {"y", "2"}}), c.refused) << c.what;
  }
}

}  // namespace
}  // namespace tavlo::core::templates
