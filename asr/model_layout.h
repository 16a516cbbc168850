// The legacy whisper model container: its header fields and the tensors a file must hold.
// Shared by the loader's pre-flight check and the test-model generators, so that both agree
// with what the engine expects to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ggml.h"

namespace tavlo::asr {

// Vocabulary sizes the engine knows: English-only, multilingual, and the 128-mel large family.
inline constexpr int32_t kVocabEnglish = 51864;
inline constexpr int32_t kVocabMultilingual = 51865;
inline constexpr int32_t kVocabLargeV3 = 51866;
// Bins of the 400-point FFT the engine computes mel bands from.
inline constexpr int32_t kFftBins = 201;

struct WhisperHparams {
  int32_t n_vocab = kVocabMultilingual;
  int32_t n_audio_ctx = 1500;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 448;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 80;
  int32_t ftype = 1;  // mostly 16-bit floats
};

struct TensorLayout {
  std::string name;
  int n_dims = 1;
  int64_t ne[3] = {1, 1, 1};
  ggml_type type = GGML_TYPE_F32;
};

// The weight type that a file's ftype selects, or nothing for an ftype the engine cannot load.
std::optional<ggml_type> weight_type(int32_t ftype);

// Every tensor of a model with these dimensions, in the order the reference converter writes
// them (encoder, then decoder). Assumes the header has passed `check_hparams`.
std::vector<TensorLayout> tensor_layout(const WhisperHparams& hp);

// Empty when the header describes a model the engine can build; otherwise the reason.
std::string check_hparams(const WhisperHparams& hp);

}  // namespace tavlo::asr
