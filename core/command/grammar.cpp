/*
 * Recognises a voice command in a transcript. match_command splits the transcript into words,
 * keeping each one as spoken beside a cleaned, accent-folded comparison form; normalise_wake_word
 * then rewrites misheard forms of the wake word, in the comparison form only. The rules are then
 * tried in a fixed order and the first match wins: cloud instruction, trailing exact phrases,
 * leading phrases with an argument, bare e-mail and WhatsApp forms, history pull-ups, opening an
 * app, mode switches, clips, the "maybe" and "ku" readings, and finally tags. Every text a command
 * carries is rebuilt from the spoken words, so case and punctuation survive even though matching
 * ignores them.
 */
#include "core/command/grammar.h"

#include <initializer_list>
#include <span>
#include <vector>

#include "core/command/grammar_tables.h"
#include "core/text/ascii.h"
#include "core/text/phrase_match.h"
#include "core/text/unicode.h"

namespace tavlo::core::command {

namespace {

using phrase_match::clean_word;

bool one_of(std::string_view word, std::span<const std::string_view> set) {
  for (std::string_view s : set)
    if (word == s) return true;
  return false;
}

// The transcript's words twice: as spoken (case and punctuation kept, for the texts a
// command carries) and in comparison form (for matching). Removals keep both in step;
// normalisation rewrites only the comparison form.
struct Words {
  std::vector<std::string> raw;
  std::vector<std::string> cmp;

  std::size_t size() const { return cmp.size(); }
  bool is(std::size_t i, std::string_view w) const { return i < cmp.size() && cmp[i] == w; }
  bool wake(std::size_t i) const { return is(i, kWakeWord); }
  void push(std::string_view r) {
    raw.emplace_back(r);
    // The comparison form is clean_word of the spoken word, with accents then folded to plain
    // letters.
    cmp.push_back(fold_accents(clean_word(r)));
  }
  void remove(std::size_t i) {
    raw.erase(raw.begin() + static_cast<std::ptrdiff_t>(i));
    cmp.erase(cmp.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The first `count` words become the one comparison word `with`.
  void collapse_front(std::size_t count, std::string_view with) {
    // Expects count >= 1 and at least count words. Word 0 keeps its spoken form and gets only a
    // new comparison form; the next count - 1 words are removed from both forms, each one taken
    // from index 1. Example: "be ke tasks" becomes the wake word plus "tasks".
    cmp[0] = with;
    for (std::size_t k = 1; k < count; ++k) remove(1);
  }
  bool starts_with(std::span<const std::string> phrase, std::size_t at = 0) const {
    if (at + phrase.size() > size()) return false;
    for (std::size_t k = 0; k < phrase.size(); ++k)
      if (cmp[at + k] != phrase[k]) return false;
    return true;
  }
  bool starts_with(std::initializer_list<std::string_view> phrase) const {
    if (phrase.size() > size()) return false;
    std::size_t k = 0;
    for (std::string_view w : phrase)
      if (cmp[k++] != w) return false;
    return true;
  }
  bool ends_with(std::span<const std::string> phrase) const {
    // Compares the last phrase.size() words; an empty phrase matches any transcript.
    return phrase.size() <= size() && starts_with(phrase, size() - phrase.size());
  }
  // Joins the spoken words in [from, to) with single spaces; to is clipped to the word count, and
  // from >= to gives an empty string.
  std::string join_raw(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = from; i < to && i < raw.size(); ++i) {
      if (i > from) out += ' ';
      out += raw[i];
    }
    return out;
  }
  // Uses the spoken word, not its comparison form, so a tag or value keeps its accents and ignores
  // any normalisation rewrite.
  std::string cleaned(std::size_t i) const { return clean_word(raw[i]); }
};

// UTF-8 continuation bytes have the form 10xxxxxx; splitting in front of one would cut a character
// in half.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t alphanumeric_count(std::string_view s) {
  std::size_t n = 0;
  for (char32_t c : text::decode(s)) n += text::is_alphanumeric(c);
  return n;
}

// "Kobutasks" is the wake word glued to the next word.
Words split_words(std::string_view transcript) {
  Words words;
  for (std::string_view piece : text::split_whitespace(transcript)) {
    // A piece splits after its first four bytes when those equal the wake word ignoring ASCII
    // case, the next byte starts a character, and the rest holds at least two letters or digits.
    // So "Kobus" and "Kobu." stay whole.
    if (piece.size() > 4 && text::eq_ignore_ascii_case(piece.substr(0, 4), kWakeWord) &&
        !is_continuation_byte(piece[4]) && alphanumeric_count(piece.substr(4)) >= 2) {
      words.push(piece.substr(0, 4));
      words.push(piece.substr(4));
    } else {
      words.push(piece);
    }
  }
  return words;
}

// Each adjacent pair `a a` becomes one wake word, scanning from the left.
void collapse_pairs(Words& w, std::string_view a) {
  // Only the comparison form of the first word changes. After a merge the scan moves on past the
  // new wake word, so "ke ke ke" becomes the wake word followed by a leftover "ke".
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (w.is(i, a) && w.is(i + 1, a)) {
      w.cmp[i] = kWakeWord;
      w.remove(i + 1);
    }
  }
}

// Misheard wake words, one- and two-word, become the wake word.
void normalise_wake_word(Words& w, bool spanish) {
  for (std::string& c : w.cmp)
    if (one_of(c, misheard_wake_forms())) c = kWakeWord;
  for (std::string& c : w.cmp)
    if (text::char_count(c) == 5 && c.starts_with(kWakeWord) && c != "kobuc") c = kWakeWord;
  if (w.size() >= 2) {
    collapse_pairs(w, "ke");
    collapse_pairs(w, "ku");
  }
  if (spanish && w.starts_with({"ni", "ku"})) w.collapse_front(2, kWakeWord);
  if (w.is(0, "kobi")) w.cmp[0] = kWakeWord;
  if (spanish) {
    for (std::size_t i = 0; i + 1 < w.size(); ++i)
      if (w.is(i, "ku") && w.is(i + 1, "deshacer")) w.cmp[i] = kWakeWord;
    for (std::size_t i = 0; i + 2 < w.size(); ++i) {
      if (w.is(i, "ku") && (w.is(i + 1, "nuevo") || w.is(i + 1, "novo")) &&
          w.is(i + 2, "recordatorio")) {
        w.cmp[i] = kWakeWord;
        // A "y" just before the rewritten word is dropped, and i steps back so it still points at
        // that word. So "y ku nuevo recordatorio" becomes the wake word, "nuevo", "recordatorio".
        if (i > 0 && w.is(i - 1, "y")) {
          w.remove(i - 1);
          --i;
        }
      }
    }
  }
  if (!spanish) {
    if (w.starts_with({"be", "ke"})) w.collapse_front(2, kWakeWord);
    if (w.starts_with({"meet", "ke"})) w.collapse_front(2, kWakeWord);
    if (w.starts_with({"ke", "and", "ke"})) w.collapse_front(3, kWakeWord);
    if (w.starts_with({"ke", "mean"})) w.collapse_front(2, kWakeWord);
    // This pair becomes "maybe" rather than the wake word, which leaves it for maybe_rule.
    if (w.starts_with({"may", "ke"})) w.collapse_front(2, "maybe");
    if (w.is(0, "abu")) w.cmp[0] = kWakeWord;
    if (w.starts_with({"ke", "and", "my", "new"})) {
      w.collapse_front(3, kWakeWord);  // "new" stays as the second word
    }
    // Runs after the multi-word forms that begin with "ke", so those get the first chance to
    // match.
    if (w.is(0, "ke")) w.cmp[0] = kWakeWord;
  }
  for (std::size_t i = 0; i + 2 < w.size(); ++i) {
    if (!w.wake(i)) continue;
    // The spoken form keeps only the first of the two words, but the comparison form is the single
    // word "whatsapp".
    if ((w.is(i + 1, "whats") && (w.is(i + 2, "app") || w.is(i + 2, "up"))) ||
        (w.is(i + 1, "que") && w.is(i + 2, "tal"))) {
      w.cmp[i + 1] = "whatsapp";
      w.remove(i + 2);
    }
  }
  // The scan does not step back after a removal, so only one "y" is dropped after each wake word.
  for (std::size_t i = 0; i + 1 < w.size(); ++i)
    if (w.wake(i) && w.is(i + 1, "y")) w.remove(i + 1);
}

CommandMatch make(Command command, std::string text = {},
                  std::optional<std::string> tag = std::nullopt) {
  return CommandMatch{std::move(command), std::move(text), std::move(tag)};
}

// The argument after a leading phrase that ends at `from`; "... kobu tag <word>" at its end
// tags the command instead of belonging to the argument.
CommandMatch with_argument(const Words& w, std::size_t from, const Command& command,
                           bool spanish) {
  const std::size_t n = w.size();
  // A tag needs three trailing words: wake word, tag word and tag. Callers pass from < n, so n -
  // from cannot wrap. A tag that cleans to nothing leaves the whole tail as the argument.
  if (n - from >= 3 && w.wake(n - 3) && one_of(w.cmp[n - 2], tag_words(spanish))) {
    std::string tag = w.cleaned(n - 1);
    if (!tag.empty()) return make(command, w.join_raw(from, n - 3), std::move(tag));
  }
  return make(command, w.join_raw(from, n));
}

std::optional<CommandMatch> leading_with_argument(const Words& w, std::size_t at,
                                                  const std::vector<CommandPhrase>& rows,
                                                  bool spanish) {
  // Rows are tried in table order. A row wins only when at least one word follows its phrase, so a
  // phrase with nothing after it is never matched here.
  for (const CommandPhrase& row : rows)
    if (w.starts_with(row.words, at) && at + row.words.size() < w.size())
      return with_argument(w, at + row.words.size(), row.command, spanish);
  return std::nullopt;
}

std::optional<CommandMatch> cloud_rule(const Words& w) {
  // Everything after the wake word and the cloud word becomes the instruction, as spoken; when
  // nothing follows, the instruction is empty.
  if (w.size() >= 2 && w.wake(0) && one_of(w.cmp[1], cloud_words()))
    return make(CloudInstruction{w.join_raw(2, w.size())});
  return std::nullopt;
}

std::optional<CommandMatch> mode_switch_rule(const Words& w, bool spanish) {
  const std::size_t n = w.size();
  for (const CommandPhrase& row : mode_switch_table(spanish)) {
    const std::size_t len = row.words.size();
    // The phrase must end just before the last word, which becomes the value; any words before the
    // phrase are returned as dictation. Example: with a two-word phrase and five words in all,
    // words 2–3 are the phrase, word 4 is the value and words 0–1 are the text.
    if (n < len + 1 || !w.starts_with(row.words, n - 1 - len)) continue;
    std::string value = w.cleaned(n - 1);
    if (value.empty()) continue;
    Command command = row.command;
    // The row fixes the kind of command; the spoken value is filled in here.
    if (auto* cleanup = std::get_if<SetCleanup>(&command)) cleanup->value = std::move(value);
    if (auto* transcription = std::get_if<SetTranscription>(&command))
      transcription->value = std::move(value);
    return make(std::move(command), w.join_raw(0, n - 1 - len));
  }
  return std::nullopt;
}

std::optional<CommandMatch> open_app_rule(const Words& w, bool spanish) {
  const std::size_t n = w.size();
  // Scans from the end, so only the last wake word followed by an open word is tried.
  for (std::size_t p = n; p-- > 0;) {
    if (!(w.wake(p) && p + 1 < n && one_of(w.cmp[p + 1], open_words(spanish)))) continue;
    // Only the last "kobu open" counts; a long tail is dictation, not an app name.
    const std::size_t following = n - (p + 2);
    if (following > 4) return std::nullopt;
    // A lone tag or history word after the open word is not an app name; the history rules have
    // already had their chance.
    if (following == 1 && (one_of(w.cmp[p + 2], tag_words(spanish)) ||
                           w.cmp[p + 2] == history_word(spanish)))
      return std::nullopt;
    // Trailing code points that are not letters or digits are stripped, so "Chrome." opens
    // "Chrome"; a name left with no letters or digits gives no match.
    std::u32string name = text::decode(w.join_raw(p + 2, n));
    while (!name.empty() && !text::is_alphanumeric(name.back())) name.pop_back();
    if (name.empty()) return std::nullopt;
    return make(OpenApp{text::encode(name)}, w.join_raw(0, p));
  }
  return std::nullopt;
}

// English: "maybe" is an ordinary word that recognition also produces for the wake word.
std::optional<CommandMatch> maybe_rule(const Words& w) {
  const std::size_t n = w.size();
  for (const CommandPhrase& row : after_maybe_exact_table())
    if (row.words.size() == n - 1 && w.starts_with(row.words, 1)) return make(row.command);
  if (auto m = leading_with_argument(w, 1, after_maybe_argument_table(), false)) return m;
  if (n == 2 && w.is(1, "whatsapp")) return make(BlankWhatsapp{});
  if (n == 2 && (w.is(1, "email") || w.is(1, "ebayle"))) return make(BlankEmail{});
  if (n == 3 && w.is(1, "whats") && (w.is(2, "app") || w.is(2, "up")))
    return make(BlankWhatsapp{});
  if (w.is(1, "a")) {
    if (auto m = leading_with_argument(w, 2, after_maybe_argument_table(), false)) return m;
  }
  // The wake-word reading is tried on a copy, so w still starts with "maybe" when tag_rule sees it
  // later.
  Words as_wake = w;
  as_wake.cmp[0] = kWakeWord;
  if (auto m = cloud_rule(as_wake)) return m;
  return mode_switch_rule(as_wake, false);
}

// Spanish: a lone "ku" is often all that is heard of the wake word.
std::optional<CommandMatch> ku_rule(const Words& w) {
  // Works on a copy for the same reason: tag_rule later sees the unchanged words.
  Words as_wake = w;
  as_wake.cmp[0] = kWakeWord;
  if (auto m = mode_switch_rule(as_wake, true)) return m;
  if (w.size() == 2 && w.is(1, "kugraba")) return make(StartRecording{});
  if (w.size() == 2 && w.is(1, "historial")) return make(PullUp{target::History{}});
  static const std::vector<CommandPhrase> new_reminder = {
      {{"kobu", "nuevo", "recordatorio"}, AddReminder{}}};
  return leading_with_argument(as_wake, 0, new_reminder, true);
}

// "... kobu <open> <tag|history> X" pulls up the history by tag or search word.
std::optional<CommandMatch> open_history_rule(const Words& w, bool spanish, bool by_tag) {
  const std::size_t n = w.size();
  // Needs four trailing words (wake word, open word, tag or history word, argument); the
  // argument's cleaned spoken form becomes the tag or the search query.
  if (n < 4 || !w.wake(n - 4) || !one_of(w.cmp[n - 3], open_words(spanish))) return std::nullopt;
  const bool second_fits =
      by_tag ? one_of(w.cmp[n - 2], tag_words(spanish)) : w.cmp[n - 2] == history_word(spanish);
  if (!second_fits) return std::nullopt;
  std::string word = w.cleaned(n - 1);
  if (word.empty()) return std::nullopt;
  PullUpTarget t = by_tag ? PullUpTarget(target::History{std::move(word)})
                          : PullUpTarget(target::HistorySearch{std::move(word)});
  return make(PullUp{std::move(t)}, w.join_raw(0, n - 4));
}

std::optional<CommandMatch> clip_rule(const Words& w, bool spanish) {
  const std::size_t n = w.size();
  // The tagged form is tried first; otherwise a clip word ending the transcript gives an untagged
  // ClipTag.
  if (n >= 3 && w.wake(n - 3) && one_of(w.cmp[n - 2], clip_words(spanish))) {
    std::string tag = w.cleaned(n - 1);
    if (!tag.empty()) return make(ClipTag{std::move(tag)}, w.join_raw(0, n - 3));
  }
  if (n >= 2 && w.wake(n - 2) && one_of(w.cmp[n - 1], clip_words(spanish)))
    return make(ClipTag{}, w.join_raw(0, n - 2));
  return std::nullopt;
}

// The last rule tried; it needs the wake word, a tag word and a non-empty tag at the end.
std::optional<CommandMatch> tag_rule(const Words& w, bool spanish) {
  const std::size_t n = w.size();
  if (n >= 3 && w.wake(n - 3) && one_of(w.cmp[n - 2], tag_words(spanish))) {
    std::string tag = w.cleaned(n - 1);
    if (!tag.empty()) return make(Tag{std::move(tag)}, w.join_raw(0, n - 3));
  }
  return std::nullopt;
}

}  // namespace

std::string after_wake_word(std::string_view text) {
  std::string out(kWakeWord);
  out += ' ';
  out += text;
  return out;
}

// Walks the word by code point and maps lowercase á, é, í, ó, ú and ñ to plain letters; everything
// else, including capitals such as Á and letters such as ü, is copied unchanged.
std::string fold_accents(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t pos = 0; pos < word.size();) {
    char32_t c = text::next_code_point(word, pos);
    switch (c) {
      case U'á': c = U'a'; break;
      case U'é': c = U'e'; break;
      case U'í': c = U'i'; break;
      case U'ó': c = U'o'; break;
      case U'ú': c = U'u'; break;
      case U'ñ': c = U'n'; break;
      default: break;
    }
    text::append_utf8(out, c);
  }
  return out;
}

std::optional<CommandMatch> match_command(std::string_view transcript, bool spanish) {
  Words w = split_words(transcript);
  normalise_wake_word(w, spanish);
  const std::size_t n = w.size();

  // Tried first, so the words after the cloud word are never read as any other command.
  if (auto m = cloud_rule(w)) return m;

  // Exact phrases match at the end of the transcript, and whatever comes before them is returned
  // as dictation; table order decides between overlapping phrases.
  for (const CommandPhrase& row : exact_table(spanish))
    if (w.ends_with(row.words)) return make(row.command, w.join_raw(0, n - row.words.size()));

  if (auto m = leading_with_argument(w, 0, argument_table(spanish), spanish)) return m;

  if (spanish && n == 3 && w.wake(0)) {
    const std::string pair = w.cmp[1] + " " + w.cmp[2];
    if (one_of(pair, split_correo_forms())) return make(BlankEmail{});
  }
  if (n == 2 && w.wake(0)) {
    if (one_of(w.cmp[1], email_words(spanish))) return make(BlankEmail{});
    if (w.is(1, "whatsapp")) return make(BlankWhatsapp{});
    if (one_of(w.cmp[1], reply_words(spanish))) return make(Transform{TransformKind::Email});
  }

  // A SearchDrive phrase with nothing after it fails leading_with_argument, which needs an
  // argument; this check catches it when the whole transcript equals the phrase.
  for (const CommandPhrase& row : argument_table(spanish))
    if (std::holds_alternative<SearchDrive>(row.command) && row.words == w.cmp)
      return make(SearchDrive{});

  // Both history forms come before open_app_rule, which would otherwise read "<tag word> X" as the
  // name of an app.
  if (auto m = open_history_rule(w, spanish, true)) return m;
  if (auto m = open_history_rule(w, spanish, false)) return m;
  if (auto m = open_app_rule(w, spanish)) return m;
  if (auto m = mode_switch_rule(w, spanish)) return m;
  if (auto m = clip_rule(w, spanish)) return m;
  // A leading "maybe" is reread only after every direct rule has failed.
  if (!spanish && w.is(0, "maybe")) {
    if (auto m = maybe_rule(w)) return m;
  }
  if (spanish && w.is(0, "ku")) {
    if (auto m = ku_rule(w)) return m;
  }
  return tag_rule(w, spanish);
}

}  // namespace tavlo::core::command
