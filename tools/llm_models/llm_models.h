// Writers of small qwen3 GGUF models that the llama engine loads like a real one, so that
// the language-model worker can be exercised end to end without downloading anything.
//
//  - random: random weights; its greedy output never ends on its own (the end-of-turn
//    tokens can never win) and favours single high bytes, so it breaks UTF-8.
//  - scripted: answers one chosen text and then ends its turn, whatever the prompt. The
//    attention and feed-forward outputs are zero, so the logits depend only on the current
//    token, and an untied output matrix maps each token of the answer to the next.
//  - attentive: random weights whose greedy answer follows the whole prompt (sharp attention,
//    an untied output matrix), so that an engine keeping state between requests can be held
//    to the answers of a fresh one.
//  - full-size random: the dimensions of Qwen3 0.6B with Q4_K weights, for benchmarks.
//
// Every model carries a byte-level BPE tokenizer with merges, the ChatML specials and the
// thinking-block tokens, and a ChatML chat template.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::tools::llm_models {

struct Qwen3Dims {
  std::uint32_t n_embd = 64;
  std::uint32_t n_layer = 2;
  std::uint32_t n_head = 4;
  std::uint32_t n_head_kv = 2;
  std::uint32_t head_dim = 16;
  std::uint32_t n_ff = 128;
  std::uint32_t n_ctx_train = 4096;
  std::uint32_t n_vocab = 0;  // 0: just the tokenizer's own tokens; more pads with filler words
  bool quantized = false;     // Q4_K matrices and a Q6_K embedding, like the published builds
};

// The tiny model of the tests.
Qwen3Dims tiny_dims();
// The dimensions of Qwen3 0.6B (28 blocks, 1024 wide, vocabulary 151,936).
Qwen3Dims qwen3_0_6b_dims();

// Each returns an empty text on success, else what went wrong.
// `known_texts`: texts whose words the tokenizer should know whole, as a real vocabulary of
// this size knows common words (the full-size models' benchmarks give their prompts).
std::string write_random_qwen3(const std::filesystem::path& path, const Qwen3Dims& dims,
                               std::uint32_t seed, const std::vector<std::string>& known_texts = {});
// Tiny dimensions.
std::string write_attentive_qwen3(const std::filesystem::path& path, std::uint32_t seed);
std::string write_scripted_qwen3(const std::filesystem::path& path, std::string_view answer);

}  // namespace tavlo::tools::llm_models
