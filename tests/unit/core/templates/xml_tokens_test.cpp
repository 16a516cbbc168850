/*
 * Checks the XML tokenizer: its events together reproduce the input byte for byte, carry the right
 * kinds and names, and end in an Error status on malformed markup. Truncated input leaves depth
 * above zero. The helpers that decode entity text, escape text and spot an attribute in a raw tag
 * are tested alongside.
 */
#include "core/templates/xml_tokens.h"

#include <gtest/gtest.h>

namespace tavlo::core::templates::xml {
namespace {

// Every byte belongs to exactly one event, so concatenating the events gives the input back.
TEST(XmlTokens, EventsCoverTheInputExactly) {
  // These cover a byte order mark, an XML declaration, a DOCTYPE whose entity value holds a >,
  // spaces around =, comments, CDATA and a line break inside a tag; the empty input ends at once.
  const std::string inputs[] = {
      "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<!DOCTYPE d [<!ENTITY e \"x>y\">]><d a = 'v' b=\"&amp;&#x41;\" ><!-- c --><e/>"
      "t &lt; &e; &#65;<![CDATA[<not a tag>]]><f\n/></d>\n",
      "<w:p><w:r><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p>",
      "",
  };
  for (const auto& in : inputs) {
    Tokenizer t(in);
    Event e;
    std::string joined;
    Tokenizer::Status s;
    while ((s = t.next(e)) == Tokenizer::Status::Event) joined.append(e.raw);
    EXPECT_EQ(s, Tokenizer::Status::End) << in;
    EXPECT_EQ(joined, in);
    EXPECT_EQ(t.depth(), 0u);
  }
}

TEST(XmlTokens, Kinds) {
  // Text events carry an empty name, and local_name drops only up to the first colon, so a:b:c
  // gives b:c.
  Tokenizer t("<a:b x='1'><c/>hi</a:b>");
  Event e;
  std::vector<std::pair<EventKind, std::string>> seen;
  while (t.next(e) == Tokenizer::Status::Event) seen.emplace_back(e.kind, std::string(e.name));
  const std::vector<std::pair<EventKind, std::string>> expected{
      {EventKind::StartTag, "a:b"}, {EventKind::EmptyTag, "c"}, {EventKind::Text, ""}, {EventKind::EndTag, "a:b"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(local_name("w:t"), "t");
  EXPECT_EQ(local_name("t"), "t");
  EXPECT_EQ(local_name("a:b:c"), "b:c");
}

TEST(XmlTokens, Malformed) {
  // Each of these fails: mismatched or stray end tags, an unquoted attribute value or a < inside
  // one, no space between attributes, unknown or bare entities, &#0;, a surrogate, an overlong
  // reference, unterminated markup, and a declaration outside a DOCTYPE.
  const char* inputs[] = {
      "<a></b>",       "</a>",           "<a><b></a></b>", "<a x=1/>",         "<a x='<'/>", "<a x='1'y='2'/>",
      "<a>&bogus</a>", "<a>AT&T x</a>",  "<a>&#0;</a>",    "<a>&#xD800;</a>",  "<a",         "<!-- open",
      "<a><![CDATA[x</a>", "<!ELEMENT a>", "<a>&#12345678901;</a>", "<a x='&q'/>",
  };
  for (const char* in : inputs) {
    Tokenizer t(in);
    Event e;
    Tokenizer::Status s;
    while ((s = t.next(e)) == Tokenizer::Status::Event) {
    }
    EXPECT_EQ(s, Tokenizer::Status::Error) << in;
  }
  // Cut off inside an element: no error from the reader, but elements stay open.
  Tokenizer cut("<a><b>text");
  Event e;
  while (cut.next(e) == Tokenizer::Status::Event) {
  }
  EXPECT_EQ(cut.depth(), 2u);
}

TEST(XmlTokens, DecodeAndEscape) {
  struct Case {
    const char* raw;
    const char* decoded;
  };
  const Case cases[] = {
      {"a &amp; b", "a & b"}, {"&lt;&gt;&apos;&quot;", "<>'\""}, {"&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
      {"x&nbsp;y", "xy"},     // an entity nobody defined appends nothing
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(append_decoded(c.raw, out)) << c.raw;
    EXPECT_EQ(out, c.decoded);
  }
  std::string bad;
  // A reference to a control character is refused.
  EXPECT_FALSE(append_decoded("&#x1;", bad));

  std::string esc;
  // Tab and newline pass through, while the five markup characters become entities.
  append_escaped("a&b<c>d'e\"f\tg\nh", esc);
  EXPECT_EQ(esc, "a&amp;b&lt;c&gt;d&apos;e&quot;f\tg\nh");

  // The name counts only as a whole attribute name; inside a value or with another prefix it does
  // not match.
  EXPECT_TRUE(has_attribute("<w:t xml:space=\"default\">", "xml:space"));
  EXPECT_TRUE(has_attribute("<w:t a='1'  xml:space='x' >", "xml:space"));
  EXPECT_FALSE(has_attribute("<w:t a=\"xml:space\">", "xml:space"));
  EXPECT_FALSE(has_attribute("<w:t w:space=\"1\">", "xml:space"));
}

}  // namespace
}  // namespace tavlo::core::templates::xml
