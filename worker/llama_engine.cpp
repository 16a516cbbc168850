#include "worker/llama_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "llama.h"

namespace tavlo::worker {

namespace {

// Context size: long enough for a cleanup prompt of a long dictation plus the 400-token
// answer; larger contexts only cost memory.
constexpr std::uint32_t kMaxContext = 4096;

// The engine's log goes to standard error (standard output carries only answers). Its
// routine lines are kept back unless TAVLO_WORKER_LOG is set.
void log_to_stderr(ggml_log_level level, const char* text, void*) {
  static const bool verbose = std::getenv("TAVLO_WORKER_LOG") != nullptr;
  static ggml_log_level last = GGML_LOG_LEVEL_INFO;
  if (level != GGML_LOG_LEVEL_CONT) last = level;
  if (verbose || last >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

int thread_count() {
  if (const char* env = std::getenv("TAVLO_WORKER_THREADS")) {
    const int n = std::atoi(env);
    if (n > 0) return n;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hw, 1u, 4u));
}

class LlamaEngine final : public LlmEngine {
 public:
  LlamaEngine(llama_model* model, llama_context* ctx) : model_(model), ctx_(ctx) {
    vocab_ = llama_model_get_vocab(model_);
    const char* tmpl = llama_model_chat_template(model_, nullptr);
    template_ = tmpl ? tmpl : "chatml";
    // Qwen3 thinks before it answers unless its template is told not to; without a jinja
    // runtime the same effect comes from an empty thinking block after the header.
    closes_thinking_ = template_.find("<think>") != std::string::npos;
  }
  ~LlamaEngine() override {
    llama_free(ctx_);
    llama_model_free(model_);
  }

  core::Result<std::string> generate(const std::vector<ChatMessage>& messages,
                                     std::uint32_t max_tokens) override {
    auto prompt = format(messages);
    if (!prompt) return core::Err(prompt.error());
    auto tokens = tokenize(*prompt);
    if (!tokens) return core::Err(tokens.error());

    const auto n_ctx = static_cast<std::int64_t>(llama_n_ctx(ctx_));
    const auto n_prompt = static_cast<std::int64_t>(tokens->size());
    if (n_prompt == 0) return core::Err("empty prompt");
    if (n_prompt >= n_ctx)
      return core::Err("prompt too long (" + std::to_string(n_prompt) + " tokens, context " +
                       std::to_string(n_ctx) + ")");
    const std::int64_t budget = std::min<std::int64_t>(max_tokens, n_ctx - n_prompt);

    llama_memory_clear(llama_get_memory(ctx_), true);
    const auto n_batch = static_cast<std::int64_t>(llama_n_batch(ctx_));
    for (std::int64_t i = 0; i < n_prompt; i += n_batch) {
      const auto n = static_cast<std::int32_t>(std::min(n_batch, n_prompt - i));
      if (const int rc = llama_decode(ctx_, llama_batch_get_one(tokens->data() + i, n)); rc != 0)
        return core::Err("prompt decode failed (" + std::to_string(rc) + ")");
    }

    // Pieces are appended as raw bytes: a character split across tokens is whole again
    // once the answer is complete.
    std::string out;
    const std::int32_t n_vocab = llama_vocab_n_tokens(vocab_);
    for (std::int64_t produced = 0; produced < budget; ++produced) {
      const float* logits = llama_get_logits_ith(ctx_, -1);
      if (!logits) return core::Err("no logits");
      llama_token next = static_cast<llama_token>(std::max_element(logits, logits + n_vocab) - logits);
      if (llama_vocab_is_eog(vocab_, next)) break;
      char buf[256];
      const int len = llama_token_to_piece(vocab_, next, buf, sizeof buf, 0, false);
      if (len > 0) out.append(buf, static_cast<std::size_t>(len));
      if (produced + 1 == budget) break;
      if (const int rc = llama_decode(ctx_, llama_batch_get_one(&next, 1)); rc != 0)
        return core::Err("decode failed (" + std::to_string(rc) + ")");
    }
    return out;
  }

 private:
  core::Result<std::string> format(const std::vector<ChatMessage>& messages) const {
    std::vector<llama_chat_message> chat;
    std::size_t total = 0;
    for (const auto& m : messages) {
      chat.push_back({m.role.c_str(), m.content.c_str()});
      total += m.role.size() + m.content.size();
    }
    std::string buf(total * 2 + 256, '\0');
    int n = llama_chat_apply_template(template_.c_str(), chat.data(), chat.size(), true, buf.data(),
                                      static_cast<std::int32_t>(buf.size()));
    if (n > static_cast<int>(buf.size())) {
      buf.resize(static_cast<std::size_t>(n));
      n = llama_chat_apply_template(template_.c_str(), chat.data(), chat.size(), true, buf.data(),
                                    static_cast<std::int32_t>(buf.size()));
    }
    if (n < 0) return core::Err("the model's chat template is not supported");
    buf.resize(static_cast<std::size_t>(n));
    if (closes_thinking_) buf += "<think>\n\n</think>\n\n";
    return buf;
  }

  core::Result<std::vector<llama_token>> tokenize(const std::string& text) const {
    const auto len = static_cast<std::int32_t>(text.size());
    int n = -llama_tokenize(vocab_, text.data(), len, nullptr, 0, true, true);
    if (n <= 0) return core::Err("tokenization failed");
    std::vector<llama_token> tokens(static_cast<std::size_t>(n));
    n = llama_tokenize(vocab_, text.data(), len, tokens.data(), n, true, true);
    if (n < 0) return core::Err("tokenization failed");
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
  }

  llama_model* model_;
  llama_context* ctx_;
  const llama_vocab* vocab_ = nullptr;
  std::string template_;
  bool closes_thinking_ = false;
};

}  // namespace

core::Result<std::unique_ptr<LlmEngine>> load_llama_engine(const std::string& model_path) {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(log_to_stderr, nullptr);
    llama_backend_init();
  });

  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file(model_path.c_str(), mp);
  if (!model) return core::Err("couldn't load the model at " + model_path);

  llama_context_params cp = llama_context_default_params();
  const auto train = static_cast<std::uint32_t>(std::max(1, llama_model_n_ctx_train(model)));
  cp.n_ctx = std::min(kMaxContext, train);
  cp.n_batch = std::min<std::uint32_t>(512, cp.n_ctx);
  cp.n_ubatch = cp.n_batch;
  cp.n_threads = thread_count();
  cp.n_threads_batch = cp.n_threads;
  cp.no_perf = true;
  llama_context* ctx = llama_init_from_model(model, cp);
  if (!ctx) {
    llama_model_free(model);
    return core::Err("couldn't create a context for " + model_path);
  }
  return std::unique_ptr<LlmEngine>(new LlamaEngine(model, ctx));
}

}  // namespace tavlo::worker
