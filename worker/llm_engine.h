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

// How the last request's prompt was evaluated: the tokens it had, how many of them the
// engine had to evaluate (the rest was still in its context from an earlier request), and
// the context's size in tokens.
struct PromptUse {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t evaluated_tokens = 0;
  std::uint32_t context_tokens = 0;
};

class LlmEngine {
 public:
  virtual ~LlmEngine() = default;
  // The model's raw answer bytes (not necessarily valid UTF-8) after at most max_tokens
  // tokens, or what went wrong.
  virtual core::Result<std::string> generate(const std::vector<ChatMessage>& messages,
                                             std::uint32_t max_tokens) = 0;
  virtual PromptUse last_prompt_use() const = 0;
};

}  // namespace tavlo::worker
