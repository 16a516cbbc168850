/*
 * Builds an AppleScript string expression: string_expr cuts the text at each line feed, and
 * append_quoted escapes and quotes every piece.
 */
#include "core/applescript/applescript.h"

namespace tavlo::core::applescript {
namespace {

void append_quoted(std::string& out, std::string_view piece) {
  // Backslashes first, so the ones added in front of quotes are not doubled again.
  std::string escaped;
  escaped.reserve(piece.size());
  for (char c : piece) {
    if (c == '\\') escaped += "\\\\";
    else escaped.push_back(c);
  }
  out.push_back('"');
  for (char c : escaped) {
    if (c == '"') out += "\\\"";
    else out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string string_expr(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t start = 0;
  while (true) {
    // Each line feed ends one quoted piece, so "a\nb" gives "a" & return & "b", empty text gives
    // "", and a trailing line feed adds a final "".
    const std::size_t lf = text.find('\n', start);
    append_quoted(out, text.substr(start, lf == std::string_view::npos ? std::string_view::npos
                                                                       : lf - start));
    if (lf == std::string_view::npos) break;
    out += " & return & ";
    start = lf + 1;
  }
  return out;
}

}  // namespace tavlo::core::applescript
