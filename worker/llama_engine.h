// The llama engine behind LlmEngine: the model's own chat template, a thinking block that
// is closed before the answer starts, greedy decoding.
#pragma once

#include <memory>
#include <string>

#include "worker/llm_engine.h"

namespace tavlo::worker {

// Loads the model file; a missing, truncated or foreign file gives the reason instead.
core::Result<std::unique_ptr<LlmEngine>> load_llama_engine(const std::string& model_path);

}  // namespace tavlo::worker
