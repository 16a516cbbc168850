// The sanitizers' options of this process, as environment entries for a child that a test starts
// with an environment of its own making (a fresh HOME, a private D-Bus session). When the tests
// run under scripts/run-sanitizers, they send an instrumented child's reports into the reports
// folder and give it the suppressions of scripts/sanitizers; without them the child's reports
// would go to its standard error, and its system libraries' own leaks and races would be
// reported as ours. Empty outside a sanitizer run.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace tavlo::test {

inline std::vector<std::string> sanitizer_env() {
  std::vector<std::string> out;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
  return out;
}

}  // namespace tavlo::test
