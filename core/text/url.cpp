/*
 * Percent-encodes byte by byte: text is treated as raw bytes, so each byte of a multi-byte UTF-8
 * character becomes its own %XX.
 */
#include "core/text/url.h"

namespace tavlo::core::text {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High and low nibbles index the hex table, e.g. byte 0xC3 becomes "%C3" and a space (0x20)
      // becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace tavlo::core::text
