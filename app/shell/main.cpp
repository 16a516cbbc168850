/*
 * Starts the program: reads the arguments, attaches the embedded front end, and returns run's exit
 * status.
 */
#include "app/shell/embedded_front_end.h"
#include "app/shell/run.h"

int main(int argc, char** argv) {
  auto options = tavlo::app::shell::parse_arguments(argc, argv);
  // parse_arguments reads only --headless, so the front end is always this embedded one.
  options.front_end = tavlo::app::shell::embedded_front_end();
  return tavlo::app::shell::run(options);
}
