#include "app/shell/app_context.h"

#include <regex>

#include "app/base/panic.h"

namespace tavlo::app::shell {

AppContext build_app_context() {
  AppContext c;
  static const std::regex semver(R"(\d+\.\d+\.\d+)");
  if (!std::regex_match(c.version, semver)) base::panic("the application version is not a semantic version: " + c.version);
  // The front end's embedded table joins here once the web front end is built.
  return c;
}

}  // namespace tavlo::app::shell
