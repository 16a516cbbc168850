// The one builder of the running application: the start-up initialiser in the current runtime,
// the model download check and integrity check, and the commands (registered with the registry
// when one is given). The application, the tests and the benchmarks all build through it; the
// options carry what a test or benchmark puts in place of the real thing.
#pragma once

#include "app/bridge/registry/registry.h"
#include "app/hotkey/startup/install.h"

namespace tavlo::app::shell {

struct ApplicationOptions : hotkey::imp::InstallOptions {
  // Start the downloads of the models that are missing and the check of the cleanup model.
  bool check_models = true;
};

// Builds the application in the current runtime. Start-up problems are reported and survived:
// a store that cannot be read comes up empty and locked.
void build_application(const ApplicationOptions& options, bridge::CommandRegistry* commands = nullptr);

}  // namespace tavlo::app::shell
