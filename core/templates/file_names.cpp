/*
 * Builds output file names from a pattern and one row's values, then makes a batch of names
 * distinct. build_filename fills the pattern, collapses each run of forbidden characters into one
 * space, trims the result, strips leading dots, and falls back to "Untitled". It then splits off
 * the extension and guards against device names. dedupe_filenames walks the finished names in
 * order, checking each against a set of the case-folded names already given.
 */
#include "core/templates/file_names.h"

#include <array>
#include <unordered_set>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace tavlo::core::templates {

namespace {

bool is_replaced(char c) {
  switch (c) {
    // Space is in the set so that surrounding spaces merge with a forbidden character: "a : b"
    // becomes "a b" and not "a   b".
    case '\0': case ' ': case '"': case '*': case '/': case ':': case '<': case '>': case '?':
    case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// Names that Windows-family file systems (a shared or removable drive) resolve to a device
// whatever their extension.
bool is_device_name(std::string_view stem) {
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  // Compared in lower case after trailing spaces and dots are dropped, so "AUX." and "Nul " both
  // count.
  static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
  const std::string lower = text::ascii_lower(stem);
  for (auto d : kPlain)
    if (lower == d) return true;
  // Only COM1 to COM9 and LPT1 to LPT9 are devices; "com0" and "com10" are not.
  if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
      lower[3] <= '9')
    return true;
  return false;
}

}  // namespace

std::string build_filename(std::string_view pattern, const Values& values, std::string_view extension) {
  const std::string filled = fill_text(pattern, values);
  std::string collapsed;
  collapsed.reserve(filled.size());
  for (std::size_t i = 0; i < filled.size();) {
    if (is_replaced(filled[i])) {
      while (i < filled.size() && is_replaced(filled[i])) ++i;
      collapsed.push_back(' ');
    } else {
      collapsed.push_back(filled[i++]);
    }
  }
  std::string name(text::trim(collapsed));
  // A name that begins with ".." (or is only dots) is a way out of the folder for whatever
  // later joins it to a path carelessly; such dots go.
  while (name.starts_with("..")) {
    // The loop repeats because trimming can expose another run of dots: ".. ..x" becomes "..x" and
    // then "x"; "..." becomes empty and then "Untitled".
    const std::size_t first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : std::string(text::trim(name.substr(first)));
  }
  if (name.empty() || name == ".") name = "Untitled";

  const std::string suffix = "." + std::string(extension);
  // With extension "docx", "Report.DOCX" keeps its own ".DOCX" as the tail and "Report" as the
  // stem; "Report" gets ".docx" appended.
  const bool has_suffix = text::ascii_lower(name).ends_with(text::ascii_lower(suffix));
  std::string stem = has_suffix ? name.substr(0, name.size() - suffix.size()) : name;
  const std::string tail = has_suffix ? name.substr(name.size() - suffix.size()) : suffix;
  // ".docx" alone would be a hidden file with no name at all.
  if (text::trim(stem).empty()) stem = "Untitled";
  // Only the part before the first dot is checked: "con.backup" becomes "con_.backup" and then
  // "con_.backup.docx".
  const std::size_t dot = stem.find('.');
  if (is_device_name(std::string_view(stem).substr(0, dot)))
    stem.insert(dot == std::string::npos ? stem.size() : dot, "_");
  return stem + tail;
}

std::vector<std::string> dedupe_filenames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  std::unordered_set<std::string> given;
  for (const auto& name : names) {
    std::string candidate = name;
    const std::size_t dot = name.rfind('.');
    // A dot at index 0 does not split the name, so ".env" is all stem with no extension, and the
    // suffix goes at the end.
    const bool split = dot != std::string::npos && dot != 0;
    const std::string_view stem = split ? std::string_view(name).substr(0, dot) : std::string_view(name);
    const std::string_view ext = split ? std::string_view(name).substr(dot) : std::string_view();
    // Numbers start at 2 and are built from the name as given, so a second "a (2).docx" after
    // "a.docx" and "a (2).docx" becomes "a (2) (2).docx"; "A.docx" clashes with "a.docx".
    for (std::uint64_t n = 2; given.count(text::case_fold(candidate)); ++n)
      candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
    given.insert(text::case_fold(candidate));
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace tavlo::core::templates
