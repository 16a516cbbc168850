/*
 * Finds "{{...}}" placeholders in a single forward scan and builds two uses on that scan: listing
 * a template's distinct variable names, and filling text with values. Each match holds views into
 * the caller's text, so that text must outlive the matches and any names read from them.
 */
#include "core/templates/placeholders.h"

#include <unordered_set>

#include "core/text/unicode.h"

namespace tavlo::core::templates {

std::vector<PlaceholderMatch> find_placeholders(std::string_view text) {
  std::vector<PlaceholderMatch> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    // The search for "}}" starts past the opening braces, so "{{}}" is one match with an empty
    // inner; e.g. "x{{a}}" gives open 1, close 4, inner "a", end 6.
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    out.push_back({open, close + 2, inner, text::trim(inner)});
    // Resuming after the "}}" keeps matches from overlapping.
    pos = close + 2;
  }
  return out;
}

std::vector<std::string> scan_placeholders(std::string_view text) {
  std::vector<std::string> names;
  // The names seen so far, as views into `text`: a template of a hundred thousand distinct
  // names must not be searched name by name for each one.
  std::unordered_set<std::string_view> seen;
  for (const auto& m : find_placeholders(text)) {
    if (m.name.empty() || m.name.find(kParagraphMark) != std::string_view::npos) continue;
    if (!seen.insert(m.name).second) continue;
    names.emplace_back(m.name);
  }
  return names;
}

std::string fill_text(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& m : find_placeholders(text)) {
    out.append(text.substr(copied, m.start - copied));
    // Values is keyed by std::string, so the name view is copied to look it up.
    const auto it = values.find(std::string(m.name));
    if (it != values.end())
      out.append(it->second);
    else
      out.append(text.substr(m.start, m.end - m.start));
    copied = m.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tavlo::core::templates
