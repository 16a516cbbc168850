// The llama engine behind LlmEngine: the model's own chat template, a thinking block that
// is closed before the answer starts, greedy decoding.
//
// Every message but the last (a cleanup's system prompt and worked examples) is the prompt's
// prefix. It is evaluated on its own from position 0, then the rest of the prompt after it,
// and the context keeps the prefix's evaluation between requests: a request with the same
// prefix evaluates only its tail, one with another prefix everything. Both ways run the very
// same computations on the tail, so the answer never depends on what came before. The
// context is made at the size the requests need and grows when one needs more.
#pragma once

#include <memory>
#include <string>

#include "worker/llm_engine.h"

namespace tavlo::worker {

// Loads the model file; a missing, truncated or foreign file gives the reason instead.
core::Result<std::unique_ptr<LlmEngine>> load_llama_engine(const std::string& model_path);

}  // namespace tavlo::worker
