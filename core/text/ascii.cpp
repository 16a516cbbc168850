/*
 * Lower-cases only the bytes 'A'-'Z', one byte at a time, so multi-byte UTF-8, whose bytes are all
 * 0x80 or above, passes through unchanged and only matches itself.
 */
#include "core/text/ascii.h"

namespace tavlo::core::text {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Folding keeps one byte per byte, so texts of unequal length can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tavlo::core::text
