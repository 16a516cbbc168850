#include "tools/llm_models/tokenizer.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace tavlo::tools::llm_models {

namespace {

// The byte-to-character table of byte-level BPE: printable bytes stand for themselves, the
// rest are moved up past 255 so that every token text is printable.
const std::array<std::string, 256>& byte_texts() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    int next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
      const int cp = printable ? b : next++;
      std::string s;
      if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
      } else {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
      t[b] = s;
    }
    return t;
  }();
  return table;
}

// Pairs merged in this order (later merges may build on earlier ones).
constexpr std::array<std::pair<const char*, const char*>, 16> kMerges{{
    {"Ġ", "t"}, {"h", "e"}, {"i", "n"}, {"r", "e"}, {"o", "n"}, {"Ġt", "he"},
    {"e", "r"}, {"a", "t"}, {"e", "n"}, {"Ġ", "a"}, {"Ġ", "s"}, {"Ġ", "w"},
    {"o", "u"}, {"i", "s"}, {"Ċ", "Ċ"}, {"Ġ", "o"},
}};

}  // namespace

const char* const kChatTemplate =
    "{%- for message in messages %}"
    "{{- '<|im_start|>' + message.role + '\\n' + message.content + '<|im_end|>\\n' }}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}"
    "{%- if enable_thinking is defined and enable_thinking is false %}"
    "{{- '<think>\\n\\n</think>\\n\\n' }}{%- endif %}{%- endif %}";

Vocab::Vocab() {
  for (const auto& t : byte_texts()) add(t, kNormal);
  for (const auto& [a, b] : kMerges) {
    merge_rank_.emplace(std::string(a) + " " + b, merges_.size());
    merges_.push_back(std::string(a) + " " + b);
    add(std::string(a) + b, kNormal);
  }
  add("<|endoftext|>", kControl);
  add("<|im_start|>", kControl);
  add("<|im_end|>", kControl);
  add("<think>", kUserDefined);
  add("</think>", kUserDefined);
}

std::string Vocab::encode_bytes(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) out += byte_texts()[c];
  return out;
}

std::optional<std::int32_t> Vocab::add_piece(std::string_view raw) {
  std::string text = encode_bytes(raw);
  if (ids_.count(text)) return std::nullopt;
  return add(std::move(text), kNormal);
}

void Vocab::pad_to(std::size_t n) {
  for (std::size_t i = 0; texts_.size() < n; ++i) add("Ġw" + std::to_string(i), kNormal);
}

namespace {

bool letter(unsigned char c) { return std::isalpha(c) || c >= 0x80; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool blank(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool line_break(unsigned char c) { return c == '\n' || c == '\r'; }

// The pieces the byte-level pre-tokenizer cuts a text into, roughly: a run of letters with an
// optional space before it; a run of other marks with an optional space before it and the line
// breaks after it; a run of line breaks. Digits and other white space are left to the
// single-byte tokens.
std::vector<std::string> word_pieces(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const bool spaced = text[i] == ' ' && i + 1 < text.size() && !blank(text[i + 1]) && !digit(text[i + 1]);
    if (spaced) ++i;
    const auto c = static_cast<unsigned char>(text[i]);
    if (letter(c)) {
      while (i < text.size() && letter(static_cast<unsigned char>(text[i]))) ++i;
    } else if (line_break(c)) {
      while (i < text.size() && line_break(static_cast<unsigned char>(text[i]))) ++i;
    } else if (!blank(c) && !digit(c)) {
      while (i < text.size()) {
        const auto d = static_cast<unsigned char>(text[i]);
        if (blank(d) || digit(d) || letter(d)) break;
        ++i;
      }
      while (i < text.size() && line_break(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      i = start + 1;
      continue;
    }
    if (i - start > 1) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

void Vocab::learn_words(const std::vector<std::string>& texts, std::size_t limit) {
  for (const auto& text : texts) {
    for (const auto& piece : word_pieces(text)) {
      // The piece as byte tokens, merged as the tokenizer will merge them: the lowest-ranked
      // pair first, until no known pair is left.
      std::vector<std::string> symbols;
      for (unsigned char c : piece) symbols.push_back(byte_texts()[c]);
      for (;;) {
        std::size_t best = SIZE_MAX, at = 0;
        for (std::size_t k = 0; k + 1 < symbols.size(); ++k) {
          auto rank = merge_rank_.find(symbols[k] + " " + symbols[k + 1]);
          if (rank != merge_rank_.end() && rank->second < best) best = rank->second, at = k;
        }
        if (best == SIZE_MAX) break;
        symbols[at] += symbols[at + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
      }
      // New merges, each ranked after all others, join what is left from the left.
      while (symbols.size() > 1 && texts_.size() < limit) {
        const std::string pair = symbols[0] + " " + symbols[1];
        merge_rank_.emplace(pair, merges_.size());
        merges_.push_back(pair);
        symbols[0] += symbols[1];
        symbols.erase(symbols.begin() + 1);
        if (!ids_.count(symbols[0])) add(symbols[0], kNormal);
      }
    }
  }
}

std::int32_t Vocab::id(std::string_view text) const {
  auto it = ids_.find(std::string(text));
  return it == ids_.end() ? -1 : it->second;
}

std::int32_t Vocab::add(std::string text, std::int32_t type) {
  if (ids_.count(text)) throw std::logic_error("duplicate token " + text);
  const auto id = static_cast<std::int32_t>(texts_.size());
  ids_.emplace(text, id);
  texts_.push_back(std::move(text));
  types_.push_back(type);
  return id;
}

}  // namespace tavlo::tools::llm_models
