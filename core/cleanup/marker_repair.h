// Putting back layout markers that the cleanup model dropped. The model is asked again for
// the whole text; when too few markers survive, the text is cleaned in halves split at a
// marker, and finally segment by segment with the markers put back by hand, so a spoken line
// break is never lost.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavlo::core::cleanup {

// Cleans one piece of text with the model, or fails (for example when the model is not
// running). Tests pass a scripted one.
using CleanupProvider = std::function<Result<std::string>(std::string_view)>;

// The answer itself when the normalised text had no markers or the answer kept as many;
// otherwise a repair by halves of the normalised text. The provider's first error ends the
// repair.
Result<std::string> repair_layout_markers(std::string_view normalised, std::string answer,
                                          const CleanupProvider& provider);

Result<std::string> repair_by_halves(std::string_view text, const CleanupProvider& provider);
Result<std::string> repair_by_segments(std::string_view text, const CleanupProvider& provider);

}  // namespace tavlo::core::cleanup
