/*
 * Wraps ICU character properties, UTF-8 stepping and case mapping behind std::string and char32_t.
 * Every decoding loop goes through next_code_point, which turns an invalid sequence into one
 * U+FFFD and still advances, so the scanning functions end on any input. Case functions convert to
 * ICU's UnicodeString, map with the root locale and convert back to UTF-8.
 */
#include "core/text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace tavlo::core::text {

char32_t next_code_point(std::string_view utf8, std::size_t& pos) {
  UChar32 c;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = static_cast<int32_t>(pos);
  U8_NEXT_OR_FFFD(s, i, static_cast<int32_t>(utf8.size()), c);
  pos = static_cast<std::size_t>(i);
  return static_cast<char32_t>(c);
}

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // One code point per byte at most, so this reserve is an upper bound.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(next_code_point(utf8, pos));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they become U+FFFD before the
  // unchecked append; any valid scalar fits the 4-byte buffer.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  uint8_t buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));  // cp is a valid scalar value here
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

bool is_whitespace(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }

bool is_grapheme_extend(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
}

bool is_printable(char32_t cp) {
  // The space is in category Zs, which the mask below refuses, so it is let through first; other
  // separators such as U+00A0 are still refused.
  if (cp == U' ') return true;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK | U_GC_CN_MASK |
                  U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_ZS_MASK)) == 0;
}

bool is_numeric(char32_t cp) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t cp = next_code_point(s, pos);
    if (is_whitespace(cp)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A piece running to the end of the string has no following white space to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_whitespace(next_code_point(s, next))) break;
    // pos moves only past white space, so it stops at the start of the first other code point; an
    // all-space string gives an empty view.
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the last non-space character ended: UTF-8 is awkward
  // to step backwards through when it may be invalid.
  std::size_t pos = 0, end = 0;
  while (pos < s.size()) {
    const char32_t cp = next_code_point(s, pos);
    // end is just past the latest non-space code point; trailing white space never moves it, so an
    // all-space string keeps end at 0.
    if (!is_whitespace(cp)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

namespace {
icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string to_lower(std::string_view s) {
  auto u = to_icu(s);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string to_upper(std::string_view s) {
  auto u = to_icu(s);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string case_fold(std::string_view s) {
  auto u = to_icu(s);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(u);
}

std::string fold(std::string_view s) {
  // Lowering first lets "Á" fold to "a" too, since the switch lists only the lower-case forms.
  const std::string lower = to_lower(s);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    char32_t cp = next_code_point(lower, pos);
    switch (cp) {
      case U'á': cp = U'a'; break;
      case U'é': cp = U'e'; break;
      case U'í': cp = U'i'; break;
      case U'ó': cp = U'o'; break;
      case U'ú': cp = U'u'; break;
      case U'ñ': cp = U'n'; break;
      default: break;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Each call consumes one code point or one invalid sequence, which counts as a single U+FFFD.
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  // Code points above U+FFFF take a surrogate pair, e.g. "a" followed by U+1F600 is 2 code points
  // but 3 UTF-16 units.
  for (std::size_t pos = 0; pos < s.size();) n += next_code_point(s, pos) > 0xFFFF ? 2 : 1;
  return n;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    // Unlike next_code_point, U8_NEXT sets c negative for an ill-formed sequence instead of giving
    // U+FFFD, which is how invalid input is found.
    U8_NEXT(p, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace tavlo::core::text
