// Where a DOCX part's text elements may stand, as filling reads them: a text element (w:t, or
// t of any prefix) holds character data only. The fill replaces a text element from its start
// tag to the first text end tag after it, so a text element or a paragraph opened inside one
// would come out cut in half or lost. Reading a template's variables applies the same rule, so
// that a template taken in is one that can be filled.
#pragma once

#include <string_view>
#include <vector>

#include "core/templates/xml_tokens.h"

namespace tavlo::core::templates {

class TextNesting {
 public:
  // Takes the part's next event by its kind and local name; false when it opens a text element
  // or a paragraph inside a text element still open in the innermost paragraph. A text element
  // outside every paragraph is not followed, as the fill leaves it as it is.
  bool take(xml::EventKind kind, std::string_view local);

 private:
  std::vector<bool> text_open_;  // one per open paragraph, the innermost last
};

}  // namespace tavlo::core::templates
