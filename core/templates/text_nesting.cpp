/*
 * Tracks, for each open paragraph, whether a text element is open in it, so that a DOCX part's
 * events can be checked one at a time against the nesting the fill relies on.
 */
#include "core/templates/text_nesting.h"

namespace tavlo::core::templates {

bool TextNesting::take(xml::EventKind kind, std::string_view local) {
  const bool in_text = !text_open_.empty() && text_open_.back();
  if (kind == xml::EventKind::StartTag) {
    if ((local == "t" || local == "p") && in_text) return false;
    // A text start tag outside every paragraph leaves the stack unchanged.
    if (local == "p") text_open_.push_back(false);
    else if (local == "t" && !text_open_.empty()) text_open_.back() = true;
  } else if (kind == xml::EventKind::EndTag) {
    if (local == "t" && !text_open_.empty()) text_open_.back() = false;
    else if (local == "p" && !text_open_.empty()) text_open_.pop_back();
  }
  return true;
}

}  // namespace tavlo::core::templates
