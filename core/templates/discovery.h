// Finding a template's variables when it is added. A text template is scanned whole; a DOCX
// template is scanned part by part (headers by number, then the body, then footers by
// number), each part's text being the joined character data of its w:t elements, a space for
// each break or tab, and the paragraph mark at each paragraph start, so a placeholder split
// over several runs of one paragraph is found once and one that crosses paragraphs is not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/templates/template_kind.h"

namespace tavlo::core::templates {

// "word/document.xml", "word/header<digits>.xml" or "word/footer<digits>.xml" (case matters).
bool is_template_xml_part(std::string_view entry_name);

// Distinct names in discovery order; nothing when a text template is not UTF-8, or a DOCX is
// no archive, lacks word/document.xml, has a part that cannot be inflated or has a text element
// holding a text element or a paragraph, which no fill could take. Malformed XML is not a
// failure: what was read before the fault counts.
std::optional<std::vector<std::string>> discover_variables(std::string_view bytes, TemplateKind kind);
std::optional<std::vector<std::string>> discover_docx_variables(std::string_view archive_bytes);

}  // namespace tavlo::core::templates
