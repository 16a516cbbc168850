// The byte-level BPE vocabulary shared by the generated models: the 256 byte tokens in the
// usual printable byte-to-character mapping, a few merges of common English pairs, the
// specials, and optional extra tokens added by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavlo::tools::llm_models {

enum TokenType : std::int32_t { kNormal = 1, kControl = 3, kUserDefined = 4 };

class Vocab {
 public:
  Vocab();  // bytes, merges and specials

  // Adds a normal token for the given raw bytes; returns its id, or nothing when a token
  // with that text already exists.
  std::optional<std::int32_t> add_piece(std::string_view raw);
  // Adds filler tokens until the vocabulary holds `n` tokens.
  void pad_to(std::size_t n);
  // Learns merges that make every word of `texts` (a run of letters with the space before it,
  // or a run of punctuation) one token, as a large real vocabulary does for common words,
  // while the vocabulary holds fewer than `limit` tokens.
  void learn_words(const std::vector<std::string>& texts, std::size_t limit);

  std::size_t size() const { return texts_.size(); }
  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<std::int32_t>& types() const { return types_; }
  const std::vector<std::string>& merges() const { return merges_; }
  std::int32_t id(std::string_view text) const;  // -1 when absent

  static std::string encode_bytes(std::string_view raw);  // raw bytes -> token text

 private:
  std::int32_t add(std::string text, std::int32_t type);

  std::vector<std::string> texts_;
  std::vector<std::int32_t> types_;
  std::vector<std::string> merges_;
  std::unordered_map<std::string, std::int32_t> ids_;
  std::unordered_map<std::string, std::size_t> merge_rank_;  // "a b" -> position in merges_
};

// A ChatML template that, like Qwen3's, opens an empty thinking block when thinking is off.
extern const char* const kChatTemplate;

}  // namespace tavlo::tools::llm_models
