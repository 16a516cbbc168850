// The anchors of the benchmarks' ratios and how a ratio is reported.
//
// make bench builds the bare engines several ways for this machine (bench/upstream: with and
// without OpenMP, with and without the tiled kernels), each in a folder of TAVLO_BARE_DIR.
// A benchmark runs every build as a side of its own in the same interleaved rounds and
// compares the project with the fastest of them by median: the anchor is the best a careful
// user could have built, not one guess at it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bare_program.h"
#include "bench/support/rounds.h"

namespace tavlo::bench {

// The bare builds make bench made, by name ("omp-tiled", ...), sorted; TAVLO_BENCH_BARE_BUILDS
// (names separated by commas) keeps only those, for a quicker look at one question.
inline std::vector<std::string> bare_builds(const std::string& program) {
  std::vector<std::string> names;
  std::error_code ec;
  const char* only = std::getenv("TAVLO_BENCH_BARE_BUILDS");
  const std::string wanted = only ? "," + std::string(only) + "," : "";
  for (const auto& entry : std::filesystem::directory_iterator(TAVLO_BARE_DIR, ec)) {
    const std::string name = entry.path().filename().string();
    if (!wanted.empty() && wanted.find("," + name + ",") == std::string::npos) continue;
    if (std::filesystem::exists(entry.path() / "bin" / program)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::filesystem::path bare_program_path(const std::string& build, const std::string& program) {
  return std::filesystem::path(TAVLO_BARE_DIR) / build / "bin" / program;
}

// One running bare program per build; error() is the first reason one could not start.
struct BarePrograms {
  BarePrograms(const std::string& program, const std::vector<std::string>& args) {
    for (const auto& build : bare_builds(program)) {
      std::vector<std::string> argv{bare_program_path(build, program).string()};
      argv.insert(argv.end(), args.begin(), args.end());
      auto p = std::make_unique<BareProgram>(argv);
      if (!p->error().empty() && error.empty()) error = build + ": " + p->error();
      names.push_back(build);
      programs.push_back(std::move(p));
    }
    if (programs.empty()) error = "no bare builds in " + std::string(TAVLO_BARE_DIR) + ": make bench builds them";
  }
  std::vector<std::string> names;
  std::vector<std::unique_ptr<BareProgram>> programs;
  std::string error;
};

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spread(const std::vector<double>& v) {
  if (v.empty()) return {};
  return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

inline std::string describe(const std::vector<double>& times) {
  const Spread s = spread(times);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.0f ms [%.0f-%.0f]", s.median, s.low, s.high);
  return buf;
}

// The side of `candidates` with the lowest median.
inline const Side& fastest(const std::vector<const Side*>& candidates) {
  return **std::min_element(candidates.begin(), candidates.end(),
                            [](const Side* a, const Side* b) { return median(a->times) < median(b->times); });
}

// The anchor under load. With every core busy a bare build's median scatters widely from one
// run to the next, and the lowest of several scattered medians lies below every build's own:
// the luckiest draw, not the fastest build. So the build is chosen on rounds of its own, run
// on `selection_sides(bare)` under the same load before the rounds that compare, and
// `chosen_anchor` gives the chosen build's side among `bare`. Prints the choice.
inline constexpr int kAnchorSelectionRounds = 7;
inline std::vector<Side> selection_sides(const std::vector<const Side*>& bare) {
  std::vector<Side> out;
  for (const Side* s : bare) out.push_back({s->name, s->run, {}});
  return out;
}
inline const Side& chosen_anchor(const std::vector<Side>& selection, const std::vector<const Side*>& bare) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < selection.size(); ++i)
    if (median(selection[i].times) < median(selection[best].times)) best = i;
  std::printf("the anchor under load, chosen on %zu rounds of the bare builds alone: %s (%s there)\n",
              selection[best].times.size(), selection[best].name.c_str(), describe(selection[best].times).c_str());
  return *bare[best];
}

// One line a target is judged on: "PASS <what>: ..." or "FAIL <what>: ...", with the
// medians of both sides, their ranges, the rounds, the ratio of the medians and the range of
// the round-by-round ratios. scripts/run-benchmarks gathers these lines at the end.
inline bool report_ratio(const std::string& what, const Side& ours, const Side& anchor, double target,
                         const std::string& anchor_name) {
  const double ratio = median(ours.times) / median(anchor.times);
  double lo = 1e300, hi = 0;
  for (std::size_t i = 0; i < std::min(ours.times.size(), anchor.times.size()); ++i) {
    const double r = ours.times[i] / anchor.times[i];
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  const bool pass = ratio <= target;
  std::printf("%s %s: %s %s / %s %s, %zu rounds: ratio %.3f (rounds %.3f-%.3f), target <= %.2f\n",
              pass ? "PASS" : "FAIL", what.c_str(), ours.name.c_str(), describe(ours.times).c_str(),
              anchor_name.c_str(), describe(anchor.times).c_str(), ours.times.size(), ratio, lo, hi, target);
  std::fflush(stdout);
  return pass;
}

// A target on one figure rather than a ratio (a memory size, say).
inline bool report_limit(const std::string& what, double value, double limit, const std::string& unit) {
  const bool pass = value <= limit;
  std::printf("%s %s: %.3f %s, target <= %.3f %s\n", pass ? "PASS" : "FAIL", what.c_str(), value, unit.c_str(),
              limit, unit.c_str());
  std::fflush(stdout);
  return pass;
}

// Every bare build's median, so the choice of anchor can be checked.
inline void print_builds(const std::string& what, const std::vector<const Side*>& bare) {
  std::printf("%s, every bare build:", what.c_str());
  for (const Side* s : bare) std::printf(" %s %s;", s->name.c_str(), describe(s->times).c_str());
  std::printf("\n");
}

}  // namespace tavlo::bench
