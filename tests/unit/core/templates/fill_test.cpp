/*
 * Checks fill_template for text and DOCX templates and rewrite_xml_part for single XML parts. A
 * value lands in the w:t where its placeholder begins. The text the placeholder covered in later
 * runs is removed, leaving their w:t empty. Each rewritten w:t gains xml:space="preserve" unless
 * it has an xml:space already, and parts without a fillable placeholder pass through byte for
 * byte. Parts that are malformed, declare a non-UTF-8 encoding or nest text elements are refused.
 * A DOCX fill rebuilds the whole archive with fixed ZIP settings.
 */
#include "core/templates/fill.h"

#include <gtest/gtest.h>

#include <map>

#include "core/templates/discovery.h"
#include "core/templates/xml_tokens.h"
#include "core/templates/zip_archive.h"
#include "tests/support/well_formed_xml.h"
#include "tests/unit/core/templates/docx_fixture.h"

namespace tavlo::core::templates {
namespace {

using test::docx::make_docx;
using test::docx::paragraph;

// Returns the rewritten part, or the marker "<failed>" after recording the failure, so the
// comparison shows what went wrong.
std::string rewritten(std::string_view xml, const Values& values) {
  auto out = rewrite_xml_part(xml, values);
  EXPECT_TRUE(out.has_value()) << xml;
  return out.value_or("<failed>");
}

// The text of all w:t elements, decoded; paragraphs end with a line feed.
std::string visible_text(std::string_view xml) {
  // Captures decoded text between a start and an end tag whose local name is t, under any prefix.
  // Every paragraph end tag adds a line feed, so nested paragraphs appear where their end tags
  // fall.
  xml::Tokenizer t(xml);
  xml::Event e;
  std::string out;
  bool capture = false;
  while (t.next(e) == xml::Tokenizer::Status::Event) {
    const auto local = xml::local_name(e.name);
    if (e.kind == xml::EventKind::StartTag && local == "t") capture = true;
    if (e.kind == xml::EventKind::EndTag && local == "t") capture = false;
    if (e.kind == xml::EventKind::EndTag && local == "p") out += "\n";
    if (e.kind == xml::EventKind::Text && capture) {
      EXPECT_TRUE(xml::append_decoded(e.raw, out));
    }
  }
  return out;
}

std::map<std::string, std::string> entries_of(std::string_view bytes) {
  // Maps each entry name to its content. An entry that cannot be read maps to "<unreadable>", so
  // comparisons fail visibly. The map is sorted by name, so archive order is checked separately.
  auto r = zip::Reader::open(bytes);
  EXPECT_TRUE(r.has_value());
  std::map<std::string, std::string> out;
  if (!r) return out;
  for (std::size_t i = 0; i < r->size(); ++i) out[r->names()[i]] = r->read(i).value_or("<unreadable>");
  return out;
}

TEST(FillTemplate, TextTemplates) {
  struct Case {
    const char* text;
    Values values;
    const char* filled;
  };
  // Text templates are filled without escaping. A name without a value and an unclosed "{{b" stay
  // literal. A value holding a placeholder is not filled again.
  const Case cases[] = {
      {"Dear {{ name }},", {{"name", "Ann"}}, "Dear Ann,"},
      {"Dear {{ name }},", {}, "Dear {{ name }},"},
      {"{{a}} and {{b", {{"a", "1"}}, "1 and {{b"},
      {"{{a}}", {{"a", "{{other}}"}, {"other", "no"}}, "{{other}}"},
      {"{{a}}", {{"a", "& <"}}, "& <"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_template(c.text, TemplateKind::Text, c.values), c.filled) << c.text;
  // Text that is not UTF-8 is refused.
  EXPECT_FALSE(fill_template("caf\xE9", TemplateKind::Text, {}));
}

TEST(RewriteXmlPart, ValuesLandInTheRunWhereThePlaceholderBegins) {
  struct Case {
    const char* what;
    std::string in;
    Values values;
    std::string out;
  };
  // The tab case leaves the text untouched even though a value for "first name" is given. A
  // placeholder split by w:tab, or by a paragraph end, is not filled, and its w:t gets no
  // xml:space. In "{{a {{b}}" the placeholder runs from the first opening braces to the first
  // closing ones, so its name is "a {{b". With no value, a split placeholder is still gathered
  // into its first run and the visible text stays the same.
  const Case cases[] = {
      {"split over two runs: bold keeps the value, italic is emptied",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Dear {{cli</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>ent}}</w:t></w:r></w:p>",
       {{"client", "Ann"}},
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Dear Ann</w:t></w:r>"
       "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"></w:t></w:r></w:p>"},
      {"three runs; the middle one's formatting is lost with its text",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>{{</w:t></w:r><w:r><w:t>name</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>}} x</w:t></w:r></w:p>",
       {{"name", "Bo"}},
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Bo</w:t></w:r><w:r><w:t xml:space=\"preserve\"></w:t></w:r>"
       "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\"> x</w:t></w:r></w:p>"},
      {"proofing marks and bookmarks between the runs stay",
       "<w:p><w:r><w:t>{{a</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:bookmarkStart w:id=\"0\" w:name=\"b\"/>"
       "<w:r><w:t>}}</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>",
       {{"a", "1"}},
       "<w:p><w:r><w:t xml:space=\"preserve\">1</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:bookmarkStart w:id=\"0\" w:name=\"b\"/>"
       "<w:r><w:t xml:space=\"preserve\"></w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>"},
      {"an existing xml:space is kept as it is",
       "<w:p><w:r><w:t xml:space=\"default\" >{{a}}</w:t></w:r></w:p>", {{"a", "x"}},
       "<w:p><w:r><w:t xml:space=\"default\" >x</w:t></w:r></w:p>"},
      {"escaping and a literal line feed",
       "<w:p><w:r><w:t>{{a}}</w:t></w:r></w:p>", {{"a", "A & B <c> 'd' \"e\"\nnext\tcol"}},
       "<w:p><w:r><w:t xml:space=\"preserve\">A &amp; B &lt;c&gt; &apos;d&apos; &quot;e&quot;\nnext\tcol</w:t></w:r></w:p>"},
      {"characters XML forbids are dropped from values",
       "<w:p><w:r><w:t>{{a}}</w:t></w:r></w:p>", {{"a", std::string("x\x01y\x0b\x0c\x1f") + '\0' + "z\xEF\xBF\xBE\xEF\xBF\xBF\r"}},
       "<w:p><w:r><w:t xml:space=\"preserve\">xyz\r</w:t></w:r></w:p>"},
      {"no value: gathered into the first run, visible text unchanged",
       "<w:p><w:r><w:t>a {{x</w:t></w:r><w:r><w:t> }}&amp;</w:t></w:r></w:p>", {},
       "<w:p><w:r><w:t xml:space=\"preserve\">a {{x }}</w:t></w:r><w:r><w:t xml:space=\"preserve\">&amp;</w:t></w:r></w:p>"},
      {"a tab inside the braces: untouched",
       "<w:p><w:r><w:t>{{first</w:t><w:tab/><w:t>name}}</w:t></w:r></w:p>", {{"first name", "Ann"}},
       "<w:p><w:r><w:t>{{first</w:t><w:tab/><w:t>name}}</w:t></w:r></w:p>"},
      {"over two paragraphs: untouched",
       "<w:p><w:r><w:t>{{a</w:t></w:r></w:p><w:p><w:r><w:t>}}</w:t></w:r></w:p>", {{"a", "1"}},
       "<w:p><w:r><w:t>{{a</w:t></w:r></w:p><w:p><w:r><w:t>}}</w:t></w:r></w:p>"},
      {"names are trimmed and case-sensitive",
       "<w:p><w:r><w:t>{{ a }}{{A}}{{a}}}}</w:t></w:r></w:p>", {{"a", "1"}},
       "<w:p><w:r><w:t xml:space=\"preserve\">1{{A}}1}}</w:t></w:r></w:p>"},
      {"a value holding a placeholder is not filled again",
       "<w:p><w:r><w:t>{{a {{b}}</w:t></w:r></w:p>", {{"a {{b", "{{b}}"}, {"b", "no"}},
       "<w:p><w:r><w:t xml:space=\"preserve\">{{b}}</w:t></w:r></w:p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten(c.in, c.values), c.out) << c.what;
}

TEST(RewriteXmlPart, UntouchedBytesPassThroughExactly) {
  // This part holds a mark, a single-quoted declaration, a DOCTYPE with an internal entity, an
  // unresolved entity reference, and {{a}} inside a comment and inside CDATA. It also has a tab
  // inside a tag and whitespace in the text. None of that is a fillable placeholder, so the output
  // must equal the input exactly.
  const std::string part =
      "\xEF\xBB\xBF<?xml version='1.0' standalone=\"yes\"?>\r\n<!DOCTYPE w:document [<!ENTITY e \"BOOM\">]>"
      "<w:document  xmlns:w='urn:w' ><!-- {{a}} --><w:body>\n  <w:p w:rsidR=\"00AB\"><w:pPr><w:jc w:val='center'/></w:pPr>"
      "<w:r><w:t>&#x41;&e;<![CDATA[{{a}}]]></w:t></w:r></w:p>\n<w:tbl><w:tr><w:tc><w:p><w:r><w:t\txml:space='preserve'> "
      "x </w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:sectPr/></w:body></w:document>\r\n";
  EXPECT_EQ(rewritten(part, {{"a", "1"}}), part);
}

TEST(RewriteXmlPart, NestedParagraphsOfATextBox) {
  // The outer paragraph's runs surround a text box whose two paragraphs are filled on their own,
  // the first joining "{{in" and "ner}}" across its runs.
  const std::string part =
      "<w:p><w:r><w:t>{{outer}} </w:t></w:r><w:r><w:pict><v:shape><v:textbox><w:txbxContent>"
      "<w:p><w:r><w:t>{{in</w:t></w:r><w:r><w:t>ner}}</w:t></w:r></w:p><w:p><w:r><w:t>{{inner}}</w:t></w:r></w:p>"
      "</w:txbxContent></v:textbox></v:shape></w:pict></w:r><w:r><w:t>after {{outer}}</w:t></w:r></w:p>";
  const std::string out = rewritten(part, {{"outer", "O"}, {"inner", "I"}});
  EXPECT_EQ(visible_text(out), "O I\nI\nafter O\n");
  xml::Tokenizer t(out);
  xml::Event e;
  xml::Tokenizer::Status s;
  // Drains the tokenizer; reaching End with depth zero shows every start tag of the output has its
  // end tag.
  while ((s = t.next(e)) == xml::Tokenizer::Status::Event) {
  }
  EXPECT_EQ(s, xml::Tokenizer::Status::End);
  EXPECT_EQ(t.depth(), 0u);
}

TEST(RewriteXmlPart, MalformedPartsFail) {
  const char* parts[] = {
      "<w:p><w:r><w:t>{{a}}</w:r></w:t></w:p>",    // mismatched end tag
      "<w:body><w:p><w:r><w:t>{{a}}",              // cut off inside a paragraph
      "<w:body><w:p/>",                            // cut off outside one
      "<w:p><w:r><w:t>a & b</w:t></w:r></w:p>",    // a bare ampersand
  };
  // Where discovery keeps the names found before an error, a rewrite refuses the whole part.
  for (const char* p : parts) EXPECT_FALSE(rewrite_xml_part(p, {{"a", "1"}})) << p;
}

// A text element's rewrite spans its start tag to the first text end tag after it: a text
// element or a paragraph inside one used to come out as a part that is no XML document (an
// end tag without its start) or without the inner paragraph's text, reported as filled.
TEST(RewriteXmlPart, TextElementsHoldingTextElementsOrParagraphsAreRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"a text element inside one, the placeholder inside the inner",
       "<w:p><w:r><w:t>a<w:t>{{x}}</w:t>b</w:t></w:r></w:p>"},
      {"a text element inside one, the placeholder before it",
       "<w:p><w:r><w:t>{{x}}<w:t>in</w:t>after</w:t></w:r></w:p>"},
      {"a text element of another prefix inside one",
       "<w:p><w:r><w:t>{{x}}<a:t xmlns:a=\"urn:a\">y</a:t>z</w:t></w:r></w:p>"},
      {"a text element inside one, no placeholder at all",
       "<w:p><w:r><w:t>a<w:t>b</w:t>c</w:t></w:r></w:p>"},
      {"a paragraph inside a text element, the placeholder before it",
       "<w:p><w:r><w:t>{{x}}<w:p><w:r><w:t>inner text</w:t></w:r></w:p>after</w:t></w:r></w:p>"},
      {"a paragraph inside a text element, the placeholder inside it",
       "<w:p><w:r><w:t>a<w:p><w:r><w:t>{{x}}</w:t></w:r></w:p>b</w:t></w:r></w:p>"},
      {"a paragraph inside a text element, a text element inside that",
       "<w:p><w:r><w:t>{{x}}<w:p><w:t>{{x}}<w:t>y</w:t></w:t></w:p></w:t></w:r></w:p>"},
  };
  const Values values{{"x", "1"}};
  for (const auto& [what, body] : cases) {
    const std::string part = test::docx::document_xml(body);
    // The input is checked well-formed first, so any refusal comes from the nesting rule and not
    // from a broken part.
    ASSERT_TRUE(test::well_formed_xml(part)) << what;
    const auto out = rewrite_xml_part(part, values);
    // If a case is accepted, the message prints the output and whether it is well-formed XML.
    EXPECT_FALSE(out) << what << "\n" << out.value_or("") << "\nwell-formed: " << test::well_formed_xml(out.value_or(""));
    EXPECT_FALSE(fill_template(make_docx(body), TemplateKind::Docx, values)) << what;
  }
  // Beside them, a paragraph of a text box inside a run (not inside its text) still fills.
  const std::string box = test::docx::document_xml(
      "<w:p><w:r><w:t>{{x}}</w:t><w:pict><w:p><w:r><w:t>{{x}}</w:t></w:r></w:p></w:pict><w:t>{{x}}</w:t></w:r></w:p>");
  const auto filled = rewrite_xml_part(box, values);
  ASSERT_TRUE(filled);
  EXPECT_TRUE(test::well_formed_xml(*filled)) << *filled;
  // The outer w:t gives 1, the text box paragraph gives 1 and its line feed, then the outer second
  // w:t gives 1 and the outer line feed, giving "11\n1\n".
  EXPECT_EQ(visible_text(*filled), "11\n1\n");
}

// Values are written as UTF-8: a part declared in another encoding used to be filled all the
// same, its values garbled ("José" read back as "JosÃ©") or the part no XML document at all.
TEST(RewriteXmlPart, PartsDeclaredInAnotherEncodingAreRefused) {
  const std::string body = "<w:document xmlns:w=\"urn:w\"><w:body>" + paragraph({"{{x}}"}) + "</w:body></w:document>";
  // The value is UTF-8 text of several byte lengths, so a part read in another encoding could not
  // show it back unchanged.
  const Values values{{"x", "Jos\xC3\xA9 \xE2\x98\x95"}};
  // A declared encoding other than UTF-8 is refused. UTF-8 in any letter case, a declaration
  // without encoding, and no declaration at all are accepted.
  const std::pair<const char*, bool> declarations[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-7\" standalone=\"yes\"?>", false},
      {"<?xml version='1.0' encoding = 'windows-1252'?>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", true},
      {"<?xml version='1.0' encoding='utf-8'?>", true},
      {"<?xml version=\"1.0\" standalone=\"yes\"?>", true},
      {"", true},
  };
  for (const auto& [declaration, fills] : declarations) {
    const std::string part = std::string(declaration) + body;
    const auto out = rewrite_xml_part(part, values);
    EXPECT_EQ(out.has_value(), fills) << declaration;
    if (out) {
      EXPECT_TRUE(test::well_formed_xml(*out)) << *out;
      EXPECT_EQ(visible_text(*out), "Jos\xC3\xA9 \xE2\x98\x95\n") << declaration;
    }
  }
}

TEST(FillTemplate, DocxBodyHeadersAndFooters) {
  using test::docx::header_xml;
  // The two NUL bytes are added as a separate string because a literal would end at them.
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2, '\0') + "binary";
  const std::string docx = make_docx(
      paragraph({"Total: {{amount}}"}),
      {{"word/header1.xml", header_xml("hdr", paragraph({"{{date}}"}))},
       {"word/footer2.xml", header_xml("ftr", paragraph({"p. {{page}}"}))},
       {"word/footnotes.xml", header_xml("footnotes", paragraph({"{{amount}}"}))},
       {"word/media/image1.png", image}});
  // Only the body, header1 and footer2 are filled. footnotes.xml keeps its placeholder, and the
  // image and content types come out byte for byte.
  const auto filled = fill_template(docx, TemplateKind::Docx, {{"amount", "9 €"}, {"date", "May"}, {"page", "1"}});
  ASSERT_TRUE(filled);
  const auto e = entries_of(*filled);
  EXPECT_EQ(visible_text(e.at("word/document.xml")), "Total: 9 €\n");
  EXPECT_EQ(visible_text(e.at("word/header1.xml")), "May\n");
  EXPECT_EQ(visible_text(e.at("word/footer2.xml")), "p. 1\n");
  EXPECT_EQ(visible_text(e.at("word/footnotes.xml")), "{{amount}}\n");
  EXPECT_EQ(e.at("word/media/image1.png"), image);
  EXPECT_EQ(e.at("[Content_Types].xml"), test::docx::kContentTypes);
  // Discovery on the output finds no names left, which also shows the output reads back as a DOCX.
  EXPECT_EQ(discover_variables(*filled, TemplateKind::Docx), std::vector<std::string>{});
}

// The archive as written: read back field by field from its local headers and central directory.
TEST(FillTemplate, ArchiveIsRebuiltWithFixedSettings) {
  // Both source entries are stored (method 0), so any Deflate seen in the output was chosen by the
  // rebuild.
  const std::string source = test::docx::raw_zip({
      {"word/document.xml", std::string(test::docx::document_xml(paragraph({"{{x}}"}))), 0,
       test::docx::crc_of(test::docx::document_xml(paragraph({"{{x}}"}))),
       static_cast<std::uint32_t>(test::docx::document_xml(paragraph({"{{x}}"})).size())},
      {"a.bin", "stored", 0, test::docx::crc_of("stored"), 6},
  });
  const auto filled = fill_template(source, TemplateKind::Docx, {});
  ASSERT_TRUE(filled);
  const std::string& z = *filled;
  // Little-endian reads of 16 and 32 bits at a byte offset of the output.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(z[at]) | static_cast<unsigned char>(z[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The end record is searched from the back; at offset 10 it gives the entry count, at 16 the
  // directory offset and at 20 the comment length.
  const std::size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(eocd, std::string::npos);
  EXPECT_EQ(u16(eocd + 20), 0u);  // no archive comment
  ASSERT_EQ(u16(eocd + 10), 2u);
  std::size_t cd = u32(eocd + 16);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(u32(cd), 0x02014b50u);
    EXPECT_EQ(u16(cd + 10), 8u);      // Deflate
    EXPECT_EQ(u16(cd + 12), 0u);      // 00:00:00
    EXPECT_EQ(u16(cd + 14), 0x21u);   // 1980-01-01
    // The byte at offset 5 is the high byte of "version made by", which names the host system.
    EXPECT_EQ(u16(cd + 5) & 0xff, 3u);  // made on Unix...
    // The high 16 bits of the external attributes carry the Unix file mode.
    EXPECT_EQ(u32(cd + 38) >> 16, 0100644u);  // ...as a regular file, 0644
    EXPECT_EQ(u16(cd + 30), 0u);      // no extra field
    EXPECT_EQ(u16(cd + 32), 0u);      // no comment
    EXPECT_EQ(u16(cd + 8) & 1u, 0u);  // not encrypted
    const std::size_t local = u32(cd + 42);
    ASSERT_EQ(u32(local), 0x04034b50u);
    EXPECT_EQ(u16(local + 8), 8u);
    EXPECT_EQ(u16(local + 12), 0x21u);
    EXPECT_EQ(u16(local + 28), 0u);   // no extra field in the local header either
    names.push_back(z.substr(cd + 46, u16(cd + 28)));
    // Each central record is 46 fixed bytes followed by the name, extra field and comment.
    cd += 46 + u16(cd + 28) + u16(cd + 30) + u16(cd + 32);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"word/document.xml", "a.bin"}));  // archive order kept
  const auto e = entries_of(z);
  EXPECT_EQ(e.at("a.bin"), "stored");
  EXPECT_EQ(visible_text(e.at("word/document.xml")), "{{x}}\n");
}

TEST(FillTemplate, DocxFailures) {
  const std::string body = test::docx::document_xml(paragraph({"x"}));
  // A correctly deflated body with its true CRC and size; each failure below changes one thing
  // from this.
  const std::string ok_entry = test::docx::deflate_raw(body);
  auto entry = [&](std::string name) {
    return test::docx::RawEntry{std::move(name), ok_entry, 8, test::docx::crc_of(body), static_cast<std::uint32_t>(body.size())};
  };
  test::docx::RawEntry bad_crc = entry("word/document.xml");
  // Flipping the lowest bit makes the declared checksum disagree with the data.
  bad_crc.crc ^= 1;
  test::docx::RawEntry bad_media = entry("media/a.bin");
  // The media entry keeps the body's CRC and size but holds bytes that do not inflate, so a
  // non-XML entry must also read cleanly.
  bad_media.compressed = "\xff\xff\xff";
  const std::pair<const char*, std::string> cases[] = {
      {"not a zip", "PK but not really"},
      {"no body", test::docx::raw_zip({entry("word/document2.xml")})},
      {"a name twice", test::docx::raw_zip({entry("word/document.xml"), entry("word/document.xml")})},
      {"a checksum that does not match", test::docx::raw_zip({bad_crc})},
      {"a media entry that does not inflate", test::docx::raw_zip({entry("word/document.xml"), bad_media})},
      {"malformed body", make_docx("<w:p><w:r><w:t>x</w:r></w:p>")},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(fill_template(bytes, TemplateKind::Docx, {})) << what;
  // The same valid entry alone fills, so the failures come from what each case changes and not
  // from the missing content types and relationships.
  EXPECT_TRUE(fill_template(test::docx::raw_zip({entry("word/document.xml")}), TemplateKind::Docx, {}));
}

}  // namespace
}  // namespace tavlo::core::templates
