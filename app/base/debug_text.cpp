#include "app/base/debug_text.h"

#include <cstdio>

#include "core/text/unicode.h"

namespace tavlo::app::base {

namespace {

void append_escaped(std::string& out, std::string_view text, bool escape_quote) {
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
      case U'"':
        if (escape_quote) {
          out += "\\\"";
          continue;
        }
        break;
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
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string debug_escape(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

}  // namespace tavlo::app::base
