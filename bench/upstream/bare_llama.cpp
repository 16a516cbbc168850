// bare_llama <model.gguf> <threads> <context>
//
// The context has the library's default attention settings.
// The llama engine used as its own examples use it, timed from the inside. One request per
// line on standard input:  <prefix file or ->\t<tail file>  holding texts with their chat
// markup. Without a prefix the tail is evaluated in an empty context. With one, the context
// keeps that prefix evaluated from one request to the next (evaluated again, untimed, when
// it changes) and the tail is evaluated after it, as a user of the library who caches a
// shared prompt prefix would do. Then the first answer token is picked greedily. The answer
// line is  ok <milliseconds> <tail tokens> <token>  or  error <why>; the time covers
// tokenizing and evaluating the tail and picking the token, not reading the files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ggml-backend.h"
#include "llama.h"

namespace {

void quiet(ggml_log_level level, const char* text, void*) {
  if (level >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <model.gguf> <threads> <context>\n", argv[0]);
    return 2;
  }
  llama_log_set(quiet, nullptr);
  ggml_backend_load_all();
  llama_backend_init();
  llama_model_params mp = llama_model_default_params();
  llama_model* model = llama_model_load_from_file(argv[1], mp);
  if (!model) {
    std::fprintf(stderr, "bare_llama: cannot load %s\n", argv[1]);
    return 1;
  }
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = static_cast<std::uint32_t>(std::atoi(argv[3]));
  cp.n_batch = std::min<std::uint32_t>(512, cp.n_ctx);
  cp.n_ubatch = cp.n_batch;
  cp.n_threads = std::atoi(argv[2]);
  cp.n_threads_batch = cp.n_threads;
  cp.no_perf = true;
  llama_context* ctx = llama_init_from_model(model, cp);
  if (!ctx) {
    std::fprintf(stderr, "bare_llama: cannot make a context\n");
    return 1;
  }
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const int n_vocab = llama_vocab_n_tokens(vocab);
  std::printf("ready\n");
  std::fflush(stdout);

  auto tokenize = [&](const std::string& text, std::vector<llama_token>& tokens) {
    const int len = static_cast<int>(text.size());
    const int n = -llama_tokenize(vocab, text.data(), len, nullptr, 0, true, true);
    if (n <= 0) return false;
    tokens.resize(static_cast<std::size_t>(n));
    return llama_tokenize(vocab, text.data(), len, tokens.data(), n, true, true) >= 0;
  };
  auto evaluate = [&](std::vector<llama_token>& tokens) {
    int rc = 0;
    for (std::size_t i = 0; i < tokens.size() && rc == 0; i += cp.n_batch) {
      const auto count = static_cast<std::int32_t>(std::min<std::size_t>(cp.n_batch, tokens.size() - i));
      rc = llama_decode(ctx, llama_batch_get_one(tokens.data() + i, count));
    }
    return rc;
  };
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };

  std::vector<llama_token> kept;  // the prefix the context holds
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    const std::string prefix_path = tab == std::string::npos ? "-" : line.substr(0, tab);
    const std::string tail = read(tab == std::string::npos ? line : line.substr(tab + 1));
    llama_memory_t memory = llama_get_memory(ctx);
    if (prefix_path == "-") {
      llama_memory_clear(memory, false);
      kept.clear();
    } else {
      std::vector<llama_token> prefix;
      if (!tokenize(read(prefix_path), prefix)) {
        std::printf("error tokenization failed\n");
        std::fflush(stdout);
        continue;
      }
      if (prefix != kept) {
        llama_memory_clear(memory, false);
        kept.clear();
        if (const int rc = evaluate(prefix); rc != 0) {
          std::printf("error prefix decode returned %d\n", rc);
          std::fflush(stdout);
          continue;
        }
        kept = prefix;
      }
    }

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<llama_token> tokens;
    if (!tokenize(tail, tokens)) {
      std::printf("error tokenization failed\n");
      std::fflush(stdout);
      continue;
    }
    const int rc = evaluate(tokens);
    llama_token first = -1;
    if (rc == 0) {
      const float* logits = llama_get_logits_ith(ctx, -1);
      first = static_cast<llama_token>(std::max_element(logits, logits + n_vocab) - logits);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    llama_memory_seq_rm(memory, -1, static_cast<llama_pos>(kept.size()), -1);
    if (rc != 0) std::printf("error decode returned %d\n", rc);
    else std::printf("ok %.3f %zu %d\n", ms, tokens.size(), first);
    std::fflush(stdout);
  }
  llama_free(ctx);
  llama_model_free(model);
  return 0;
}
