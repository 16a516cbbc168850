#include "app/base/debug_text.h"

#include <cstdio>

#include "core/text/unicode.h"

namespace tavlo::app::base {

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = core::text::next_code_point(text, pos);
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    // Like a debug-formatted string: marks that would join the previous character and
    // characters that print as nothing (or as a look-alike space) are written as escapes.
    if (!core::text::is_printable(c) || core::text::is_grapheme_extend(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
      continue;
    }
    out.append(text.substr(start, pos - start));
  }
  out += '"';
  return out;
}

}  // namespace tavlo::app::base
