/*
 * Gives the bundle identifier of the application in front, or none without a workspace, an
 * application in front, an identifier, or when it is this application's own.
 */
#include "platform/workspace.h"

namespace tavlo::platform {

std::optional<std::string> foreign_frontmost_bundle_id(Workspace* workspace) {
  if (!workspace) return std::nullopt;
  auto app = workspace->frontmost_app();
  if (!app || !app->bundle_id) return std::nullopt;
  if (*app->bundle_id == kOwnBundleId) return std::nullopt;
  return std::move(app->bundle_id);
}

}  // namespace tavlo::platform
