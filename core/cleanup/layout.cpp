/*
 * Turns spoken layout commands into markers and line breaks around the model's cleanup.
 * pre_normalize_layout first runs a forgiving Spanish pass, then replaces exact phrases from the
 * layout phrase table with padded paragraph or line markers. post_process later strips a code
 * fence, turns the marker constants and any remaining phrases into line breaks, and tidies the
 * lines. Matching compares decoded code points through a folded copy, so case and Spanish accents
 * do not matter, while the output copies the original characters.
 */
#include "core/cleanup/layout.h"

#include <algorithm>
#include <optional>

#include "core/cleanup/layout_phrases.h"
#include "core/text/unicode.h"

namespace tavlo::core::cleanup {

namespace {

constexpr std::string_view kParagraphPadded = " [[NP]] ";
constexpr std::string_view kLinePadded = " [[NL]] ";

bool is_word_char(char32_t c) { return text::is_alphanumeric(c); }

// The comparison form of one character: the first character of its lower case, with the
// Spanish accents read plainly (other marks stay).
char32_t fold_char(char32_t c) {
  // ASCII letters are lowered directly; anything else is lowered through a UTF-8 round trip and
  // only its first resulting character is kept, so a character whose lower case is "á" folds to
  // "a".
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  const std::u32string lower = text::decode(text::to_lower(text::encode(std::u32string(1, c))));
  char32_t f = lower.empty() ? c : lower[0];
  switch (f) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú': return U'u';
    case U'ñ': return U'n';
    default: return f;
  }
}

std::u32string fold_all(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t c : s) out.push_back(fold_char(c));
  return out;
}

// A text decoded once, with its folded twin for comparisons.
struct Scan {
  // Positions in a Scan are code-point indices valid for both chars and folded, which have equal
  // length because fold_all pushes one character per input character.
  explicit Scan(std::string_view utf8) : chars(text::decode(utf8)), folded(fold_all(chars)) {}
  std::size_t size() const { return chars.size(); }
  bool word_start(std::size_t i) const { return i == 0 || !is_word_char(chars[i - 1]); }
  bool is_word(std::size_t i) const { return i < chars.size() && is_word_char(chars[i]); }
  std::size_t skip_non_word(std::size_t i) const {
    while (i < chars.size() && !is_word_char(chars[i])) ++i;
    return i;
  }
  std::size_t skip_word(std::size_t i) const {
    while (i < chars.size() && is_word_char(chars[i])) ++i;
    return i;
  }
  std::u32string chars;
  std::u32string folded;
};

struct ParsedRow {
  std::vector<std::u32string> words;  // folded
  LayoutBreak kind;
};

const std::vector<ParsedRow>& parsed_rows() {
  // Built once on first use; each phrase is split at spaces and every word is folded the same way
  // as the scanned text.
  static const std::vector<ParsedRow> rows = [] {
    std::vector<ParsedRow> out;
    for (const LayoutPhrase& row : layout_phrase_table()) {
      ParsedRow parsed{{}, row.kind};
      std::string_view rest = row.phrase;
      while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        parsed.words.push_back(fold_all(text::decode(rest.substr(0, space))));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      }
      out.push_back(std::move(parsed));
    }
    return out;
  }();
  return rows;
}

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

// Where the row's last word ends when the row is spoken at `pos`, or kNoMatch.
std::size_t match_row(const Scan& s, std::size_t pos, const ParsedRow& row) {
  std::size_t p = pos;
  // Row words must be separated by at least one non-word character, and the text may not end
  // between them.
  for (std::size_t k = 0; k < row.words.size(); ++k) {
    if (k > 0) {
      const std::size_t q = s.skip_non_word(p);
      if (q == p || q == s.size()) return kNoMatch;
      p = q;
    }
    for (char32_t c : row.words[k]) {
      if (p >= s.size() || s.folded[p] != c) return kNoMatch;
      ++p;
    }
  }
  // The match must end at a word boundary, so a row ending in "linea" does not match the start of
  // "lineas".
  return s.is_word(p) ? kNoMatch : p;
}

std::u32string_view folded_word(const Scan& s, std::size_t begin, std::size_t end) {
  return std::u32string_view(s.folded).substr(begin, end - begin);
}

// The forgiving Spanish pass at a word start: a wake form, then "no"/"novo"/"nuevo"/"nueva"
// and a word close to "párrafo" or "línea" (or two words that together are close to
// "párrafo"). Returns the marker and where the command ends.
std::optional<std::pair<std::string_view, std::size_t>> fuzzy_command(const Scan& s,
                                                                      std::size_t i) {
  std::size_t p = kNoMatch;
  // The first wake form whose characters equal the folded text at i wins, and its end is where the
  // next word is looked for.
  for (std::string_view form : fuzzy_wake_list()) {
    if (i + form.size() > s.size()) continue;
    bool equal = true;
    for (std::size_t k = 0; k < form.size() && equal; ++k)
      equal = s.folded[i + k] == static_cast<char32_t>(form[k]);
    if (equal) {
      p = i + form.size();
      break;
    }
  }
  if (p == kNoMatch) return std::nullopt;

  const std::size_t first_begin = s.skip_non_word(p);
  const std::size_t first_end = s.skip_word(first_begin);
  const std::u32string_view first = folded_word(s, first_begin, first_end);
  if (first != U"no" && first != U"novo" && first != U"nuevo" && first != U"nueva")
    return std::nullopt;
  // A first word that ends the text cannot be followed by the command word, so nothing matches.
  if (first_end >= s.size()) return std::nullopt;

  const std::size_t second_begin = s.skip_non_word(first_end);
  const std::size_t second_end = s.skip_word(second_begin);
  const std::u32string_view second = folded_word(s, second_begin, second_end);
  if (second.empty()) return std::nullopt;

  const std::size_t to_paragraph = edit_distance(second, U"parrafo");
  const std::size_t to_line = edit_distance(second, U"linea");
  // "parafo" is one edit from "parrafo" and becomes a paragraph, and "linia" is one edit from
  // "linea" and becomes a line. A tie with both within reach goes to the paragraph.
  if (to_paragraph <= 2 && to_paragraph <= to_line)
    return std::pair{kParagraphPadded, second_end};
  if (to_line <= 1) return std::pair{kLinePadded, second_end};

  const std::size_t third_begin = s.skip_non_word(second_end);
  if (third_begin == second_end || third_begin >= s.size()) return std::nullopt;
  const std::size_t third_end = s.skip_word(third_begin);
  // Two words such as "para fo" are joined into "parafo", one edit away, and the command then ends
  // after the second of them.
  std::u32string joined(second);
  joined += folded_word(s, third_begin, third_end);
  if (edit_distance(joined, U"parrafo") <= 2) return std::pair{kParagraphPadded, third_end};
  return std::nullopt;
}

std::string fuzzy_spanish_pass(std::string_view text) {
  const Scan s(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.word_start(i)) {
      if (auto command = fuzzy_command(s, i)) {
        out += command->first;
        i = command->second;
        // The padded marker already ends in a space, so one space after the command is dropped to
        // keep spacing single.
        if (i < s.size() && s.chars[i] == U' ') ++i;
        continue;
      }
    }
    text::append_utf8(out, s.chars[i]);
    ++i;
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  // Output goes to a fresh string, so replacement text is never searched again.
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  // Searching resumes after each hit, so hits do not overlap: "aa" occurs once in "aaa".
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

}  // namespace

std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Only one row is kept: diagonal holds the previous row's value at j - 1 before it is
    // overwritten, giving the usual insert, delete and substitute costs; "linia" against "linea"
    // gives 1.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string replace_layout_phrases(std::string_view text, std::string_view paragraph,
                                   std::string_view line) {
  const Scan s(text);
  const auto& rows = parsed_rows();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.word_start(i)) {
      bool replaced = false;
      // Rows are tried in table order at each word start and the first match wins, so an earlier
      // phrase shadows any later one that also matches here.
      for (const ParsedRow& row : rows) {
        const std::size_t end = match_row(s, i, row);
        if (end == kNoMatch) continue;
        out += row.kind == LayoutBreak::Paragraph ? paragraph : line;
        i = end;
        if (i < s.size() && s.chars[i] == U' ') ++i;
        replaced = true;
        break;
      }
      if (replaced) continue;
    }
    text::append_utf8(out, s.chars[i]);
    ++i;
  }
  return out;
}

std::string pre_normalize_layout(std::string_view text) {
  return replace_layout_phrases(fuzzy_spanish_pass(text), kParagraphPadded, kLinePadded);
}

std::string strip_code_fence(std::string_view text) {
  const std::string_view t = text::trim(text);
  // Text without an opening fence, or with a fence and no line after it, comes back trimmed only.
  if (!t.starts_with("```")) return std::string(t);
  const std::size_t newline = t.find('\n');
  if (newline == std::string_view::npos) return std::string(t);
  // The opening fence's whole line, language tag included, is dropped, and the body is cut at the
  // last fence.
  std::string_view body = t.substr(newline + 1);
  const std::size_t closing = body.rfind("```");
  if (closing != std::string_view::npos) body = body.substr(0, closing);
  return std::string(text::trim(body));
}

std::string post_process(std::string_view text) {
  std::string s = strip_code_fence(text);
  replace_all(s, kParagraphMarker, "\n\n");
  replace_all(s, kLineMarker, "\n");
  s = replace_layout_phrases(s, "\n\n", "\n");

  std::vector<std::string_view> kept;
  std::string_view rest = s;
  while (true) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, newline));
    // A line that followed a marker often starts with the model's stray comma or full stop.
    while (!line.empty() && std::string_view("!,.;?:").find(line.front()) != std::string_view::npos)
      line.remove_prefix(1);
    line = text::trim_start(line);
    // A blank line is kept only after a non-blank kept one, so runs of blank lines collapse to
    // one: "a\n\n\n\nb" becomes "a\n\nb".
    if (!line.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::size_t first = 0;
  while (first < kept.size() && kept[first].empty()) ++first;

  std::string out;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (i > first) out += '\n';
    out += kept[i];
  }
  return out;
}

std::size_t count_layout_markers(std::string_view text) {
  return count_occurrences(text, kParagraphMarker) + count_occurrences(text, kLineMarker);
}

std::vector<std::pair<std::size_t, std::size_t>> marker_positions(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // Both markers are collected separately, then sorted so the half-open byte ranges come out by
  // start position.
  for (std::string_view marker : {kParagraphMarker, kLineMarker})
    for (std::size_t pos = text.find(marker); pos != std::string_view::npos;
         pos = text.find(marker, pos + marker.size()))
      out.emplace_back(pos, pos + marker.size());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tavlo::core::cleanup
