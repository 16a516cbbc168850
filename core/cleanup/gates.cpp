/*
 * Judges a cleaned text against its raw baseline through a fixed chain of checks and returns the
 * first failure as its own GateVerdict alternative. The checks run in this order: an assistant
 * preamble the raw text lacks, a dropped protected token, too much shrinkage, too much growth, and
 * finally too many words absent from the raw text. Level None skips every check, and the level
 * chooses the shrink and novel-word limits.
 */
#include "core/cleanup/gates.h"

#include <unordered_set>
#include <vector>

#include "core/text/unicode.h"

namespace tavlo::core::cleanup::gates {

namespace {

// Lower case; the model's reply is compared after lower-casing it the same way.
constexpr std::string_view kPreambles[] = {
    "sure,",     "sure!",       "here is",     "here's",     "i'm sorry",  "i am sorry",
    "as an ai",  "certainly",   "of course",   "i cannot",   "i can't help", "claro,",
    "claro!",    "aquí está",   "aquí tienes", "lo siento",  "como ia",    "como una ia",
    "por supuesto", "claro que sí", "no puedo", "no puedo ayudar",
};

// A cue shortly after a number or address means the speaker corrected it, so the model may
// drop the first version.
constexpr std::string_view kCueWords[] = {
    "wait",  "mean",  "mind",  "make",  "digo",    "sorry",  "meant",   "never",   "mejor",
    "dicho", "quise", "espera", "olvida", "scratch", "digamos", "perdón", "actually", "disculpa",
};

bool is_ascii_punct(char c) {
  // These four ranges are every printable ASCII character that is neither a letter, a digit nor
  // the space.
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

std::string_view trim_punct(std::string_view w, bool keep_at_and_hash) {
  // With keep_at_and_hash, "@bob," trims to "@bob", so a handle or tag keeps its sign.
  auto strip = [&](char c) { return is_ascii_punct(c) && !(keep_at_and_hash && (c == '@' || c == '#')); };
  while (!w.empty() && strip(w.front())) w.remove_prefix(1);
  while (!w.empty() && strip(w.back())) w.remove_suffix(1);
  return w;
}

bool is_cue(std::string_view word) {
  const std::string w = text::to_lower(trim_punct(word, false));
  for (std::string_view cue : kCueWords)
    if (w == cue) return true;
  return false;
}

// Links, e-mail addresses and numbers of four digits or more: things a clean-up must never
// lose.
bool looks_protected(std::string_view token) {
  // Any "://", ".com" or "@" counts, and digits are counted over the whole token, so "555-1234"
  // with seven digits is protected.
  if (token.find("://") != std::string_view::npos || token.find(".com") != std::string_view::npos ||
      token.find('@') != std::string_view::npos)
    return true;
  int digits = 0;
  for (char c : token) digits += (c >= '0' && c <= '9');
  return digits >= 4;
}

std::vector<std::string_view> protected_tokens(std::string_view raw) {
  const auto words = text::split_whitespace(raw);
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view token = trim_punct(words[i], true);
    if (token.empty() || !looks_protected(token)) continue;
    bool corrected = false;
    // Only the next three words are searched for a cue: in "call 5551234 wait 5559876" the first
    // number is left out and the second kept.
    for (std::size_t j = i + 1; j < words.size() && j <= i + 3 && !corrected; ++j)
      corrected = is_cue(words[j]);
    if (!corrected) tokens.push_back(token);
  }
  return tokens;
}

}  // namespace

LevelLimits limits_for(CleanupLevel level) {
  switch (level) {
    case CleanupLevel::Light: return {0.55f, 0.34f};
    case CleanupLevel::Medium: return {0.65f, 0.55f};
    case CleanupLevel::High: return {0.80f, 0.85f};
    case CleanupLevel::None: break;
  }
  return {1.0f, 1.0f};
}

std::string comparison_word(std::string_view word) {
  return text::to_lower(trim_punct(word, false));
}

GateVerdict evaluate(std::string_view raw, std::string_view cleaned, CleanupLevel level) {
  if (level == CleanupLevel::None) return Accept{};
  const LevelLimits limits = limits_for(level);

  // A preamble the speaker actually said ("of course" inside the dictation) is allowed.
  const std::string c = text::to_lower(text::trim_start(cleaned));
  const std::string r = text::to_lower(raw);
  // The raw text is searched anywhere, while the cleaned text is checked only at its start after
  // leading blanks are trimmed.
  for (std::string_view preamble : kPreambles)
    if (std::string_view(c).starts_with(preamble) && r.find(preamble) == std::string::npos)
      return AssistantPreamble{std::string(preamble)};

  for (std::string_view token : protected_tokens(raw))
    if (cleaned.find(token) == std::string_view::npos)
      return ProtectedTokenDropped{std::string(token)};

  // The raw count is at least 1, so an empty baseline cannot divide by zero.
  const float n_raw = static_cast<float>(std::max<std::size_t>(text::char_count(raw), 1));
  const float n_clean = static_cast<float>(text::char_count(cleaned));
  // Signed: a longer cleaned text gives a negative shrink.
  const float shrink = (n_raw - n_clean) / n_raw;
  // With a raw length of 100 and a cleaned length of 40, shrink is 0.6, over the Medium limit of
  // 0.55; a cleaned length above 160 fails the growth check instead.
  if (shrink > limits.shrink) return TooShort{shrink};
  if (n_clean > n_raw * kGrowthLimit) return TooLong{};

  std::unordered_set<std::string> known;
  for (std::string_view w : text::split_whitespace(raw)) {
    std::string cw = comparison_word(w);
    if (!cw.empty()) known.insert(std::move(cw));
  }
  std::size_t total = 0;
  std::size_t novel = 0;
  for (std::string_view w : text::split_whitespace(cleaned)) {
    const std::string cw = comparison_word(w);
    if (cw.empty()) continue;
    ++total;
    novel += !known.contains(cw);
  }
  // A cleaned text with no comparable words has a ratio of 0 and passes this check.
  const float ratio = total == 0 ? 0.0f : static_cast<float>(novel) / static_cast<float>(total);
  if (ratio > limits.novel_words) return NovelWords{ratio, limits.novel_words};
  return Accept{};
}

}  // namespace tavlo::core::cleanup::gates
