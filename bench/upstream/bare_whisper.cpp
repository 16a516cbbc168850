// bare_whisper <model.bin>
//
// whisper.cpp used as its own examples use it, timed from the inside. One request per line on
// standard input:  <samples file>\t<prompt file or ->\t<fresh|kept>
// where the samples are raw 32-bit floats at 16 kHz and the prompt file holds the initial
// prompt. "fresh" decodes on a decoding state made and freed for the request, "kept" on the
// context's own state. The answer line is  ok <milliseconds> <segments>  or  error <why>;
// the time covers the state (when fresh), the decode and reading the segments, not the files.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ggml-backend.h"
#include "whisper.h"

namespace {

void quiet(ggml_log_level level, const char* text, void*) {
  if (level >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <model.bin>\n", argv[0]);
    return 2;
  }
  whisper_log_set(quiet, nullptr);
  ggml_backend_load_all();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = true;
  cp.flash_attn = false;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  whisper_context* ctx = whisper_init_from_file_with_params(argv[1], cp);
  if (!ctx) {
    std::fprintf(stderr, "bare_whisper: cannot load %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::string samples_path, prompt_path, mode;
    std::getline(fields, samples_path, '\t');
    std::getline(fields, prompt_path, '\t');
    std::getline(fields, mode, '\t');
    const std::string bytes = read_file(samples_path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    const std::string prompt = prompt_path == "-" ? std::string() : read_file(prompt_path);

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.language = "en";
    p.translate = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.suppress_blank = true;
    if (!prompt.empty()) p.initial_prompt = prompt.c_str();

    const auto t0 = std::chrono::steady_clock::now();
    int rc = 0;
    int segments = 0;
    std::size_t text_bytes = 0;
    if (mode == "kept") {
      rc = whisper_full(ctx, p, samples.data(), static_cast<int>(samples.size()));
      segments = whisper_full_n_segments(ctx);
      for (int i = 0; i < segments; ++i) text_bytes += std::strlen(whisper_full_get_segment_text(ctx, i));
    } else {
      whisper_state* state = whisper_init_state(ctx);
      rc = state ? whisper_full_with_state(ctx, state, p, samples.data(), static_cast<int>(samples.size())) : -1;
      if (state) {
        segments = whisper_full_n_segments_from_state(state);
        for (int i = 0; i < segments; ++i)
          text_bytes += std::strlen(whisper_full_get_segment_text_from_state(state, i));
        whisper_free_state(state);
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) std::printf("error whisper_full returned %d\n", rc);
    else std::printf("ok %.3f %d %zu\n", ms, segments, text_bytes);
    std::fflush(stdout);
  }
  whisper_free(ctx);
  return 0;
}
