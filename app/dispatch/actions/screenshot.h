// The screenshot a cloud instruction or the quick entry sends: the user draws a region with
// the desktop's capture tool (the runtime's screen capture) and the picture is read as an
// attachment.
//
// Each capture gets a name of its own, made of random bytes, in a folder under the runtime
// folder that only this user may enter (0700); the picture is opened without following a
// link and deleted once read. A capture the tool ends with a failing status (Escape, a right
// click, a time-out) is a cancellation, whatever file may stand at the path, so nothing the
// user did not take is ever sent.
#pragma once

#include <optional>

#include "core/cloud/types.h"
#include "core/result.h"

namespace tavlo::app::dispatch {

// The picture; nothing when the user cancelled; unsupported_attachment when the tool could
// not be started or the picture could not be read, too_large past the provider's limits.
using ScreenshotResult = core::Result<std::optional<core::cloud::Attachment>, core::cloud::CloudError>;

// Blocks until the user has drawn or cancelled; never on the main thread.
ScreenshotResult take_screenshot();

}  // namespace tavlo::app::dispatch
