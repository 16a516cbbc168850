// Process entry and application run. Headless mode (no display, or --headless): the command
// bridge on loopback, start-up of what exists, and the main executor on the main thread
// until a termination signal; the process then ends at once with status 0.
#pragma once

#include "app/bridge/asset_index.h"

namespace tavlo::app::shell {

struct RunOptions {
  bool headless = false;
  bridge::AssetIndex front_end;  // the embedded web front end the bridge serves
};

RunOptions parse_arguments(int argc, char** argv);

// Returns the process exit status: 0 for every normal end, 101 when the application context
// cannot be built, 2 for a bad command line.
int run(const RunOptions& options);

}  // namespace tavlo::app::shell
