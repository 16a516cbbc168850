#include "tools/llm_models/tokenizer.h"

#include <array>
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
