// whisper_model_gen: writes generated whisper model files for tests and benchmarks.
//
//   whisper_model_gen tiny <out>                 tiny random model
//   whisper_model_gen base <out>                 random model with the base model's dimensions
//   whisper_model_gen scripted <out> <text>      always transcribes <text>, no timestamps
//   whisper_model_gen scripted <out> <end>=<text>...
//                                                one timed segment per argument, ends in 10 ms
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/whisper_models/scripted_model.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: whisper_model_gen tiny|base <out>\n"
               "       whisper_model_gen scripted <out> <text>\n"
               "       whisper_model_gen scripted <out> <end>=<text>...\n");
  return 2;
}

bool parse_timed(const std::string& arg, tavlo::tools::ScriptedSegment& seg) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; ++i) {
    if (arg[i] < '0' || arg[i] > '9') return false;
  }
  if (eq > 9) return false;
  seg.end = std::stoll(arg.substr(0, eq));
  seg.text = arg.substr(eq + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string kind = argv[1];
  const std::filesystem::path out = argv[2];
  try {
    tavlo::core::Status done;
    if (kind == "tiny" && argc == 3) {
      done = tavlo::tools::write_tiny_random_model(out);
    } else if (kind == "base" && argc == 3) {
      done = tavlo::tools::write_base_random_model(out);
    } else if (kind == "scripted" && argc >= 4) {
      std::vector<tavlo::tools::ScriptedSegment> script;
      tavlo::tools::ScriptedSegment timed;
      if (argc == 4 && !parse_timed(argv[3], timed)) {
        script.push_back({argv[3], -1});
      } else {
        for (int i = 3; i < argc; ++i) {
          if (!parse_timed(argv[i], timed)) return usage();
          script.push_back(timed);
        }
      }
      done = tavlo::tools::write_scripted_model(script, out);
    } else {
      return usage();
    }
    if (!done) {
      std::fprintf(stderr, "whisper_model_gen: %s\n", done.error().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whisper_model_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
