// Which context a spoken cloud instruction needs, read from its words alone, so that the
// common cases ("summarise this", "explain the screenshot") skip the context chooser.
#pragma once

#include <optional>
#include <string_view>

namespace tavlo::core::cloud {

// The context chooser's choices: selection, pdf, screenshot, just_answer.
enum class CloudIntent { Selection = 0, Pdf = 1, Screenshot = 2, JustAnswer = 3 };

namespace intent {

// No intent means undecided: the user is asked.
std::optional<CloudIntent> classify(std::string_view instruction);

}  // namespace intent
}  // namespace tavlo::core::cloud
