#include "app/shell/commands_at_quit.h"

#include "app/runtime/quit_holds.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::shell {

CommandsAtQuit end_commands_at_quit(bridge::TaskPool& pool, std::chrono::steady_clock::time_point quit_began,
                                    const CommandsQuitLimits& limits) {
  const auto left = [&] {
    return limits.held_work -
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit_began);
  };
  if (pool.stop_within(limits.commands)) return CommandsAtQuit::Ended;
  if (!runtime::quit_held()) {
    runtime::log_line("[kobu] some commands were still running at quit; their calls were closed");
    return CommandsAtQuit::Cut;
  }
  runtime::log_line("[kobu] an import is under way at quit; finishing it before quitting");
  // Once the holds are gone, their commands still answer, which takes a moment however late it
  // is; the extra time was theirs alone, so the other commands get no more than that moment.
  const bool finished = runtime::wait_for_quit_holds(left());
  if (finished && pool.stop_within(kAnswerAfterImports)) {
    runtime::log_line("[kobu] finished the imports under way before quitting");
    return CommandsAtQuit::EndedAfterImports;
  }
  runtime::log_line(finished ? "[kobu] finished the imports under way; other commands were still running at quit "
                               "and their calls were closed"
                             : "[kobu] the imports under way did not finish in time; their calls were closed");
  return CommandsAtQuit::CutAfterImports;
}

}  // namespace tavlo::app::shell
