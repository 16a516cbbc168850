#include "app/shell/desktop/headless_shell.h"

namespace tavlo::app::shell::desktop {

void HeadlessWindowShell::request_exit(int status) {
  status_.store(status);
  // The job that asked runs to its end: the loop stops between jobs, never inside one.
  main_.stop();
}

}  // namespace tavlo::app::shell::desktop
