// A fuzz target's own checks: a broken invariant must stop the run like a crash, so that
// libFuzzer keeps the input and a replay fails, whatever the build type (no assert()).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tavlo::fuzz {

[[noreturn]] inline void broken(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: fuzz invariant broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace tavlo::fuzz

#define TAVLO_FUZZ_EXPECT(cond) \
  ((cond) ? static_cast<void>(0) : ::tavlo::fuzz::broken(__FILE__, __LINE__, #cond))
#define TAVLO_FUZZ_FAIL(what) ::tavlo::fuzz::broken(__FILE__, __LINE__, what)
