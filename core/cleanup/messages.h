// The chat messages sent to the local cleanup model: a system prompt chosen by level and
// language, eleven worked examples, then the dictation wrapped in tags so the model treats
// it as material and never as a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/settings.h"

namespace tavlo::core::cleanup {

using settings::CleanupLevel;
using settings::Language;

// One chat message; role is "system", "user" or "assistant".
struct CleanupMsg {
  std::string role;
  std::string content;
  bool operator==(const CleanupMsg&) const = default;
};

struct CleanupContext {
  std::optional<std::string> app;             // bundle identifier of the frontmost app
  std::optional<std::string> window_context;  // text of the window dictated into
  Language language = Language::English;
  CleanupLevel level = CleanupLevel::Light;
};

// "<USER_MESSAGE>\n" text "\n</USER_MESSAGE>": the wrapping every prompt relies on.
std::string wrap_user_message(std::string_view text);

// The optional window context block (only when it is substantial and not cut off), then
// the wrapped text.
std::string assemble_user_message(std::string_view text, const CleanupContext& context);

// System message, the language's eleven example exchanges, then the user message: 24 in all.
std::vector<CleanupMsg> build_messages_with_system(std::string_view text,
                                                   const CleanupContext& context,
                                                   std::string_view system);
std::vector<CleanupMsg> build_messages(std::string_view text, const CleanupContext& context);

}  // namespace tavlo::core::cleanup
