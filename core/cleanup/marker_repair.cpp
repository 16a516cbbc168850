/*
 * Restores layout markers lost by the cleanup model by calling the provider again on smaller
 * pieces. repair_layout_markers keeps the first answer when its marker count matches; otherwise it
 * passes the normalised text to repair_by_halves. That function re-cleans the text and, while most
 * markers survive, splits it at a middle marker. Otherwise it falls back to repair_by_segments,
 * which copies markers verbatim and cleans only the text between them. Only marker counts are
 * compared, never their positions.
 */
#include "core/cleanup/marker_repair.h"

#include "core/cleanup/layout.h"
#include "core/text/unicode.h"

namespace tavlo::core::cleanup {

Result<std::string> repair_layout_markers(std::string_view normalised, std::string answer,
                                          const CleanupProvider& provider) {
  const std::size_t expected = count_layout_markers(normalised);
  // A normalised text with no markers keeps the answer as is, even if the model added markers to
  // it.
  if (expected == 0 || count_layout_markers(answer) == expected) return answer;
  return repair_by_halves(normalised, provider);
}

Result<std::string> repair_by_halves(std::string_view text, const CleanupProvider& provider) {
  const std::size_t expected = count_layout_markers(text);
  if (expected == 0) return provider(text);
  auto out = provider(text);
  if (!out) return out;
  const std::size_t kept = count_layout_markers(*out);
  if (kept == expected) return out;
  // With 4 markers expected, keeping 1 gives 2 < 4 and goes to segments, while keeping 2 or more
  // (or adding some) recurses on halves.
  if (expected == 1 || 2 * kept < expected) return repair_by_segments(text, provider);

  // Most markers survived (or the model added some): split at the lower middle marker so
  // each half has fewer markers to keep.
  const auto positions = marker_positions(text);
  // For 4 markers the index is 1, so the left half ends just after the second marker and each half
  // holds two; with 2 markers each half holds one, which then either matches or goes to segments.
  const std::size_t split = positions[(positions.size() - 1) / 2].second;
  const std::string_view left = text.substr(0, split);
  const std::string_view right = text::trim_start(text.substr(split));
  auto left_out = repair_by_halves(left, provider);
  if (!left_out) return left_out;
  auto right_out = repair_by_halves(right, provider);
  if (!right_out) return right_out;
  std::string joined(text::trim(*left_out));
  joined += ' ';
  joined += text::trim(*right_out);
  return joined;
}

Result<std::string> repair_by_segments(std::string_view text, const CleanupProvider& provider) {
  std::string out;
  std::size_t prev = 0;
  for (const auto& [start, end] : marker_positions(text)) {
    const std::string_view segment = text::trim(text.substr(prev, start - prev));
    if (!segment.empty()) {
      auto cleaned = provider(segment);
      if (!cleaned) return cleaned;
      out += text::trim(*cleaned);
      out += ' ';
    }
    // The marker is copied from the input, so the output has exactly as many markers as the input;
    // when the tail is empty, the result ends with the space after the last marker.
    out += text.substr(start, end - start);
    out += ' ';
    prev = end;
  }
  const std::string_view tail = text::trim(text.substr(prev));
  if (!tail.empty()) {
    auto cleaned = provider(tail);
    if (!cleaned) return cleaned;
    out += text::trim(*cleaned);
  }
  return out;
}

}  // namespace tavlo::core::cleanup
