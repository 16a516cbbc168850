/*
 * Builds the chat messages for a selected-text transform and wraps an e-mail body in its greeting,
 * sign-off and signature. build_messages takes the transform's texts from system_prompt and
 * example. compose_email uses filled so that an absent setting and a whitespace-only setting both
 * fall back to the language's defaults.
 */
#include "core/cleanup/transforms.h"

#include "core/text/unicode.h"

namespace tavlo::core::cleanup::transform_kind {

namespace {

// The setting's text when it says something, else nothing.
std::optional<std::string_view> filled(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string_view t = text::trim(*value);
  // A setting made only of whitespace counts as absent, so a greeting of "  " still yields the
  // default.
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::vector<CleanupMsg> build_messages(TransformKind kind, std::string_view text,
                                       Language language) {
  std::vector<CleanupMsg> messages;
  messages.push_back({"system", std::string(system_prompt(kind, language))});
  // The worked example goes ahead of the real text as one user turn and one assistant turn.
  // Without an example the list holds only the system prompt and the text.
  if (const auto ex = example(kind, language)) {
    messages.push_back({"user", wrap_user_message(ex->input)});
    messages.push_back({"assistant", std::string(ex->answer)});
  }
  messages.push_back({"user", wrap_user_message(text)});
  return messages;
}

ComposedEmail compose_email(std::string_view body, std::optional<std::string_view> recipient_name,
                            std::optional<std::string_view> greeting,
                            std::optional<std::string_view> signature,
                            std::optional<std::string_view> sign_off, Language language) {
  const bool spanish = language == Language::Spanish;
  // Any language other than Spanish gets the English defaults.
  std::string head(filled(greeting).value_or(spanish ? "Hola" : "Hi"));
  if (const auto name = filled(recipient_name)) {
    head += ' ';
    head += *name;
  }
  head += ",\n\n";
  head += text::trim(body);

  // body_cursor is measured before the sign-off and signature are appended, so it points just past
  // the trimmed body, counted in UTF-16 units.
  ComposedEmail email{head, text::utf16_length(head)};
  // No signature, no sign-off: a lone "Best," would look like an unfinished e-mail.
  if (const auto sig = filled(signature)) {
    email.text += "\n\n";
    email.text += filled(sign_off).value_or(spanish ? "Saludos," : "Best,");
    email.text += '\n';
    email.text += *sig;
  }
  return email;
}

}  // namespace tavlo::core::cleanup::transform_kind
