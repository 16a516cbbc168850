// Transforms over selected text (bullets, summary, action items, e-mail body, reply,
// translation) as messages for the local model, and the wrapping of an e-mail body in its
// greeting, sign-off and signature. The prompt texts live in transform_prompts.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cleanup/messages.h"
#include "core/settings/settings.h"
#include "core/cleanup/transform_kind.h"

namespace tavlo::core::cleanup::transform_kind {

using settings::Language;

// One worked example shown to the model before the real text.
struct Example {
  std::string_view input;
  std::string_view answer;
};

// The system prompt of a transform in the interface language. Translation into English has
// one prompt for both languages.
std::string_view system_prompt(TransformKind kind, Language language);

// The worked example, for bullets, actions and the two translations only.
std::optional<Example> example(TransformKind kind, Language language);

// System prompt, the example exchange if any, then the text (unchanged) in USER_MESSAGE tags.
std::vector<CleanupMsg> build_messages(TransformKind kind, std::string_view text,
                                       Language language);

struct ComposedEmail {
  std::string text;
  // UTF-16 code units up to the end of the body: where the editor puts its caret.
  std::size_t body_cursor = 0;
  bool operator==(const ComposedEmail&) const = default;
};

// "Hi Ana,", a blank line, the body; then, only when there is a signature, a blank line,
// the sign-off and the signature. Blank settings fall back to the language's defaults.
ComposedEmail compose_email(std::string_view body, std::optional<std::string_view> recipient_name,
                            std::optional<std::string_view> greeting,
                            std::optional<std::string_view> signature,
                            std::optional<std::string_view> sign_off, Language language);

}  // namespace tavlo::core::cleanup::transform_kind
