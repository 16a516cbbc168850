#include "app/shell/run.h"

int main(int argc, char** argv) {
  return tavlo::app::shell::run(tavlo::app::shell::parse_arguments(argc, argv));
}
