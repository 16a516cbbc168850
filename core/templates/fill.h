// Filling a template with values. A text template is filled by plain substitution. A DOCX
// template is rewritten part by part (the body, headers and footers), one paragraph at a time:
// the text of the paragraph's w:t elements is joined, placeholders are found in the joined
// text, and each value is written into the text element where its placeholder begins (so it
// takes that run's formatting) while the rest of the placeholder is removed from the
// following elements. Every event not touched is written back byte for byte. The archive is
// rebuilt whole, every entry recompressed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/templates/placeholders.h"
#include "core/templates/template_kind.h"

namespace tavlo::core::templates {

// The filled document's bytes; nothing when a text template is not UTF-8, a DOCX is no
// archive (or a part of it cannot be read, inflated within the size caps, or parsed), or
// names an entry twice. Never a partial result.
std::optional<std::string> fill_template(std::string_view bytes, TemplateKind kind, const Values& values);

// One XML part rewritten; nothing on malformed XML (also input cut off inside an element), on
// a part declared in an encoding other than UTF-8 and on a text element that holds a text
// element or a paragraph.
std::optional<std::string> rewrite_xml_part(std::string_view xml_bytes, const Values& values);

// `value` without the characters XML 1.0 does not allow in a document (controls other than
// tab, line feed and carriage return, U+FFFE, U+FFFF); bytes that are not UTF-8 become U+FFFD.
std::string xml_safe_value(std::string_view value);

}  // namespace tavlo::core::templates
