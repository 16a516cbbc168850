// Builds a whisper model in memory as ggml tensors laid out the way the engine expects, and
// writes it in the legacy container (magic, header, mel filters, vocabulary, tensors).
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "asr/model_layout.h"
#include "core/result.h"

namespace tavlo::tools {

class ModelBuilder {
 public:
  ModelBuilder(const asr::WhisperHparams& hp, std::vector<std::string> vocab, uint32_t seed);
  ~ModelBuilder();
  ModelBuilder(const ModelBuilder&) = delete;
  ModelBuilder& operator=(const ModelBuilder&) = delete;

  // Every weight random with a 1/sqrt(fan-in) scale, layer norms at identity, biases zero.
  void randomize();

  // Replaces a tensor's values (in file order, first dimension fastest).
  void set(const std::string& name, const std::vector<float>& values);
  void fill(const std::string& name, float value);
  std::vector<float> get(const std::string& name) const;
  int64_t elements(const std::string& name) const;

  std::mt19937& rng() { return rng_; }

  core::Status write(const std::filesystem::path& path) const;

 private:
  ggml_tensor* find(const std::string& name) const;

  asr::WhisperHparams hp_;
  std::vector<std::string> vocab_;
  std::vector<asr::TensorLayout> layout_;
  ggml_context* ctx_ = nullptr;
  std::mt19937 rng_;
};

// Distinct filler tokens (made-up syllable words) that pad a vocabulary to `count` entries,
// skipping any listed in `taken`.
std::vector<std::string> filler_tokens(size_t count, const std::vector<std::string>& taken);

// The base vocabulary: every single byte (so any text tokenizes), then `words`, then fillers,
// up to the last ordinary token of a multilingual vocabulary; the engine names the specials.
std::vector<std::string> build_vocab(const std::vector<std::string>& words);

// Token ids of a multilingual (51865) vocabulary.
namespace token {
inline constexpr int kOrdinary = 50257;  // ids below are ordinary text
inline constexpr int kEot = 50257;
inline constexpr int kSot = 50258;
inline constexpr int kTranscribe = 50359;
inline constexpr int kNoTimestamps = 50363;
inline constexpr int kTimestampBegin = 50364;  // <|0.00|>; each next id is 20 ms later
}  // namespace token

}  // namespace tavlo::tools
