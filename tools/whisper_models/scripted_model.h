// A whisper model that ignores its audio and always writes one chosen transcript.
//
// Every attention output projection is zero, so each decoder position sees only its own
// token; the first decoder MLP is then a lookup table from each token of a chain to the next,
// and the output logits (the final norm times the token embeddings) pick that next token. The
// chain without timestamps is  no-timestamps -> word... -> end-of-text  (two text layers make
// the engine put no-timestamps in the prompt, after start, language and transcribe); with
// segment end times it is  transcribe -> <|0.00|> -> words -> <|end|> -> <|end+0.02|> -> ...
// -> <|last end|> -> end-of-text  on one text layer. Each chain token must be distinct.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "tools/whisper_models/model_builder.h"

namespace tavlo::tools {

struct ScriptedSegment {
  std::string text;
  int64_t end = -1;  // in 10 ms units; -1 for a transcript without timestamps
};

// The model's words: each whitespace-separated word of the script becomes one token with a
// leading space. Fails when a word repeats or the chain is too long for the lookup table.
core::Status write_scripted_model(const std::vector<ScriptedSegment>& script,
                                  const std::filesystem::path& out);

// Tiny random model: state 64, 2 heads, 2 audio layers, 1 text layer, multilingual vocabulary.
core::Status write_tiny_random_model(const std::filesystem::path& out);

// Random weights with the dimensions of the published base model (for benchmarks).
core::Status write_base_random_model(const std::filesystem::path& out);

// The base-size random model at `path`, generated there (with a line on standard error) when
// it is not there yet; the benchmarks keep it between runs.
core::Status ensure_base_random_model(const std::filesystem::path& path);

}  // namespace tavlo::tools
