// What the worker asks of a language-model engine: load once, then answer chat requests
// greedily. The llama engine is the one implementation; the protocol loop knows only this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace tavlo::worker {

struct ChatMessage {
  std::string role;
  std::string content;
};

class LlmEngine {
 public:
  virtual ~LlmEngine() = default;
  // The model's raw answer bytes (not necessarily valid UTF-8) after at most max_tokens
  // tokens, or what went wrong.
  virtual core::Result<std::string> generate(const std::vector<ChatMessage>& messages,
                                             std::uint32_t max_tokens) = 0;
};

}  // namespace tavlo::worker
