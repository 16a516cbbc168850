// Writes a generated language model for manual runs of the worker:
//   tavlo-make-llm-model random <out.gguf> [seed]
//   tavlo-make-llm-model random-0.6b <out.gguf> [seed]
//   tavlo-make-llm-model scripted <out.gguf> <answer text>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/llm_models/llm_models.h"

namespace lm = tavlo::tools::llm_models;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s random|random-0.6b <out.gguf> [seed] | scripted <out.gguf> <answer>\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::string error;
  if (mode == "random" || mode == "random-0.6b") {
    const auto seed = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1u;
    error = lm::write_random_qwen3(argv[2], mode == "random" ? lm::tiny_dims() : lm::qwen3_0_6b_dims(), seed);
  } else if (mode == "scripted" && argc > 3) {
    error = lm::write_scripted_qwen3(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
