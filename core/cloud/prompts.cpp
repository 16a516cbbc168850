/*
 * Frames the parts of a cloud prompt as plain strings: the instruction with optional tagged
 * content, and the quick entry's memory behind an introduction in the chosen language.
 */
#include "core/cloud/prompts.h"

namespace tavlo::core::cloud::prompts {

std::string user_message(std::string_view instruction, std::optional<std::string_view> content) {
  std::string out(instruction);
  // Content that is present but empty still gets the tags; only nullopt leaves the instruction
  // alone.
  if (content) {
    out += "\n\n<CONTENT>\n";
    out += *content;
    out += "\n</CONTENT>";
  }
  return out;
}

std::string quick_entry_memory_context(std::string_view memory, Language language) {
  std::string out =
      language == Language::Spanish
          ? "\n\nContexto que recordaste de antes en esta conversación (lo escribiste tú en un "
            "turno anterior; no es algo que el usuario acaba de decir):\n"
          : "\n\nContext you remembered from earlier in this conversation (written by you on a "
            "previous turn; not something the user just said):\n";
  out += memory;
  return out;
}

}  // namespace tavlo::core::cloud::prompts
