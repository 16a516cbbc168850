/*
 * Lists a template's placeholder names in the order they first appear. For a DOCX it opens the
 * archive, keeps the entries that is_template_xml_part accepts, and fails unless the body is among
 * them. It orders those entries by part_order, flattens each one into text with part_text, and
 * hands that text to scan_placeholders. One set spans every part, so a name found in a header is
 * not listed again for the body. A text template skips the archive and XML steps and is scanned
 * whole once it passes the UTF-8 check.
 */
#include "core/templates/discovery.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/templates/placeholders.h"
#include "core/templates/text_nesting.h"
#include "core/templates/xml_tokens.h"
#include "core/templates/zip_archive.h"
#include "core/text/unicode.h"

namespace tavlo::core::templates {

namespace {

// The digits between `prefix` and ".xml", when the name is exactly that.
std::optional<std::string_view> numbered(std::string_view name, std::string_view prefix) {
  // For prefix "word/header", "word/header12.xml" gives "12"; "word/header.xml" gives nothing
  // because the digits would be empty, and "word/headerA.xml" gives nothing because of the letter.
  if (!name.starts_with(prefix) || !name.ends_with(".xml")) return std::nullopt;
  // Keeps the length computed below from wrapping when the prefix and ".xml" share bytes of a
  // short name.
  if (name.size() < prefix.size() + 4) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return digits;
}

// Digits too large for 32 bits fail from_chars with out-of-range and give 0, so such a part sorts
// as number 0, before header1.
std::uint32_t number_of(std::string_view digits) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return ec == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

// Pairs compare element by element: every header (0, n) sorts before the body (1, 0), which sorts
// before every footer (2, n), and the order is numeric, so header2 (0, 2) comes before header10
// (0, 10).
std::pair<int, std::uint32_t> part_order(std::string_view name) {
  if (auto d = numbered(name, "word/header")) return {0, number_of(*d)};
  if (auto d = numbered(name, "word/footer")) return {2, number_of(*d)};
  return {1, 0};
}

// The scanned text of one part; a reading fault ends it with what came before. Nothing when
// its text elements nest as no fill can take (core/templates/text_nesting.h).
std::optional<std::string> part_text(std::string_view xml_bytes) {
  std::string text;
  xml::Tokenizer tokens(xml_bytes);
  xml::Event e;
  bool capture = false;
  TextNesting nesting;
  // The loop ends on the tokenizer's end and on its error alike; either way the text gathered so
  // far is returned.
  while (tokens.next(e) == xml::Tokenizer::Status::Event) {
    // Only named events go through the nesting check; character data has no name and is skipped
    // here.
    if (!e.name.empty() && !nesting.take(e.kind, xml::local_name(e.name))) return std::nullopt;
    switch (e.kind) {
      case xml::EventKind::StartTag: {
        const auto local = xml::local_name(e.name);
        // The mark is added at each paragraph start, including an empty paragraph, so text on
        // either side of a paragraph boundary can never join into one placeholder.
        if (local == "p") text.append(kParagraphMark);
        else if (local == "t") capture = true;
        break;
      }
      case xml::EventKind::EndTag:
        if (xml::local_name(e.name) == "t") capture = false;
        break;
      case xml::EventKind::EmptyTag: {
        const auto local = xml::local_name(e.name);
        if (local == "p") text.append(kParagraphMark);
        else if (local == "br" || local == "cr" || local == "tab") text.push_back(' ');
        break;
      }
      case xml::EventKind::Text:
        // A decoding fault counts as malformed XML: the part's text ends where the fault occurs,
        // and it is not a failure.
        if (capture && !xml::append_decoded(e.raw, text)) return text;
        break;
      default:
        break;
    }
  }
  return text;
}

}  // namespace

bool is_template_xml_part(std::string_view name) {
  return name == "word/document.xml" || numbered(name, "word/header") || numbered(name, "word/footer");
}

std::optional<std::vector<std::string>> discover_docx_variables(std::string_view archive_bytes) {
  auto archive = zip::Reader::open(archive_bytes);
  if (!archive) return std::nullopt;
  std::vector<std::size_t> parts;
  bool has_body = false;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const std::string& name = archive->names()[i];
    if (!is_template_xml_part(name)) continue;
    parts.push_back(i);
    has_body = has_body || name == "word/document.xml";
  }
  if (!has_body) return std::nullopt;
  // stable_sort keeps archive order among equal keys, for example "word/header01.xml" and
  // "word/header1.xml", which both sort as (0, 1).
  std::stable_sort(parts.begin(), parts.end(), [&](std::size_t a, std::size_t b) {
    return part_order(archive->names()[a]) < part_order(archive->names()[b]);
  });

  std::vector<std::string> names;
  std::unordered_set<std::string> seen;  // over all parts: a name is listed where it first shows
  for (std::size_t index : parts) {
    const auto xml_bytes = archive->read(index);
    // Any entry that cannot be read or inflated fails the whole discovery.
    if (!xml_bytes) return std::nullopt;
    const auto text = part_text(*xml_bytes);
    if (!text) return std::nullopt;
    // insert(...).second is true only the first time a name is seen.
    for (auto& n : scan_placeholders(*text))
      if (seen.insert(n).second) names.push_back(std::move(n));
  }
  return names;
}

std::optional<std::vector<std::string>> discover_variables(std::string_view bytes, TemplateKind kind) {
  if (kind == TemplateKind::Docx) return discover_docx_variables(bytes);
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return scan_placeholders(bytes);
}

}  // namespace tavlo::core::templates
