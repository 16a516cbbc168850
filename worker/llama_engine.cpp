#include "worker/llama_engine.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "core/usable_cpus.h"
#include "llama.h"

namespace tavlo::worker {

namespace {

// The context starts large enough for a cleanup request (about 850 prompt tokens and the
// 400-token answer) and doubles when a request needs more, up to the largest context a
// request may have: a long dictation's prompt plus its answer.
constexpr std::uint32_t kInitialContext = 2048;
constexpr std::uint32_t kMaxContext = 4096;
constexpr std::uint32_t kBatch = 512;

// The engine's log goes to standard error (standard output carries only answers). Its
// routine lines are kept back unless TAVLO_WORKER_LOG is set.
void log_to_stderr(ggml_log_level level, const char* text, void*) {
  static const bool verbose = std::getenv("TAVLO_WORKER_LOG") != nullptr;
  static ggml_log_level last = GGML_LOG_LEVEL_INFO;
  if (level != GGML_LOG_LEVEL_CONT) last = level;
  if (verbose || last >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

// Up to four threads, busy machine or not: their waits at the engine's barriers are bounded (the
// application starts the worker with a short OpenMP spin), so a waiting thread sleeps and a
// thread that has work gets a processor. With every core busy, four threads answered a cleanup
// request in 0.65 s where two took 1.08 s.
int thread_count() {
  if (const char* env = std::getenv("TAVLO_WORKER_THREADS")) {
    const int n = std::atoi(env);
    if (n > 0) return n;
  }
  return static_cast<int>(std::clamp(core::usable_cpus(), 1u, 4u));
}

// The engine's own attention defaults: a cache of 16-bit floats and flash attention where the
// engine finds it supported.
llama_context* make_context(llama_model* model, std::uint32_t n_ctx) {
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = n_ctx;
  cp.n_batch = std::min(kBatch, n_ctx);
  cp.n_ubatch = cp.n_batch;
  cp.n_threads = thread_count();
  cp.n_threads_batch = cp.n_threads;
  cp.no_perf = true;
  return llama_init_from_model(model, cp);
}

class LlamaEngine final : public LlmEngine {
 public:
  LlamaEngine(llama_model* model, llama_context* ctx, std::uint32_t max_context)
      : model_(model), ctx_(ctx), max_context_(max_context) {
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

  PromptUse last_prompt_use() const override { return last_use_; }

  core::Result<std::string> generate(const std::vector<ChatMessage>& messages,
                                     std::uint32_t max_tokens) override {
    last_use_ = {};
    auto prompt = format(messages, true);
    if (!prompt) return core::Err(prompt.error());
    if (closes_thinking_) *prompt += "<think>\n\n</think>\n\n";
    auto tokens = tokenize(*prompt);
    if (!tokens) return core::Err(tokens.error());

    const auto n_prompt = static_cast<std::int64_t>(tokens->size());
    if (n_prompt == 0) return core::Err("empty prompt");
    if (n_prompt >= max_context_)
      return core::Err("prompt too long (" + std::to_string(n_prompt) + " tokens, context " +
                       std::to_string(max_context_) + ")");
    if (auto sized = fit_context(static_cast<std::uint64_t>(n_prompt) + max_tokens); !sized)
      return core::Err(sized.error());
    const auto n_ctx = static_cast<std::int64_t>(llama_n_ctx(ctx_));
    const std::int64_t budget = std::min<std::int64_t>(max_tokens, n_ctx - n_prompt);

    const std::size_t n_prefix = prefix_length(messages, *prompt, *tokens);
    const std::span<const llama_token> all(*tokens);
    llama_memory_t memory = llama_get_memory(ctx_);
    std::int64_t evaluated = 0;
    const bool reuse = n_prefix > 0 && kept_.size() == n_prefix &&
                       std::equal(kept_.begin(), kept_.end(), tokens->begin()) &&
                       llama_memory_seq_rm(memory, -1, static_cast<llama_pos>(n_prefix), -1);
    if (!reuse) {
      forget();
      if (auto done = evaluate(all.first(n_prefix)); !done) return core::Err(done.error());
      kept_.assign(tokens->begin(), tokens->begin() + static_cast<std::ptrdiff_t>(n_prefix));
      evaluated += static_cast<std::int64_t>(n_prefix);
    }
    if (auto done = evaluate(all.subspan(n_prefix)); !done) return core::Err(done.error());
    evaluated += n_prompt - static_cast<std::int64_t>(n_prefix);
    last_use_ = {static_cast<std::uint32_t>(n_prompt), static_cast<std::uint32_t>(evaluated),
                 static_cast<std::uint32_t>(n_ctx)};

    auto answer = complete(budget);
    // Back to the prefix alone, so the next request finds the context as a fresh evaluation
    // of that prefix leaves it.
    if (!llama_memory_seq_rm(memory, -1, static_cast<llama_pos>(kept_.size()), -1)) forget();
    return answer;
  }

 private:
  // Greedy decoding of up to `budget` tokens after the evaluated prompt. Pieces are
  // appended as raw bytes: a character split across tokens is whole again once the answer
  // is complete.
  core::Result<std::string> complete(std::int64_t budget) {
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
      if (const int rc = llama_decode(ctx_, llama_batch_get_one(&next, 1)); rc != 0) {
        forget();
        return core::Err("decode failed (" + std::to_string(rc) + ")");
      }
    }
    return out;
  }

  // Evaluates `tokens` after what the context holds, a batch at a time. A failure leaves
  // the context empty.
  core::Status evaluate(std::span<const llama_token> tokens) {
    const std::size_t n_batch = llama_n_batch(ctx_);
    for (std::size_t i = 0; i < tokens.size(); i += n_batch) {
      const auto n = static_cast<std::int32_t>(std::min(n_batch, tokens.size() - i));
      // llama_batch_get_one takes a mutable pointer but only reads the tokens.
      auto* first = const_cast<llama_token*>(tokens.data() + i);
      if (const int rc = llama_decode(ctx_, llama_batch_get_one(first, n)); rc != 0) {
        forget();
        return core::Err("prompt decode failed (" + std::to_string(rc) + ")");
      }
    }
    return {};
  }

  // Empties the context. Its buffers keep their old values: empty cells are masked out of
  // attention, so they cannot reach an answer, and clearing them would mean writing the whole
  // cache (hundreds of megabytes on a real model) before every full evaluation.
  void forget() {
    llama_memory_clear(llama_get_memory(ctx_), false);
    kept_.clear();
  }

  // A context of at least `need` tokens (at most max_context_): the current one, or a new
  // one of twice its size or more, which starts empty.
  core::Status fit_context(std::uint64_t need) {
    const std::uint32_t have = llama_n_ctx(ctx_);
    const std::uint64_t want = std::min<std::uint64_t>(need, max_context_);
    if (want <= have) return {};
    const auto size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::bit_ceil(std::max<std::uint64_t>(want, 2ull * have)), max_context_));
    llama_context* bigger = make_context(model_, size);
    if (!bigger) return core::Err("couldn't create a context of " + std::to_string(size) + " tokens");
    llama_free(ctx_);
    ctx_ = bigger;
    kept_.clear();
    return {};
  }

  // How many leading tokens of the prompt are its prefix: the tokens of every message but
  // the last, formatted alone, when the whole prompt's tokens begin with exactly them (a
  // template whose text or tokens would run across the boundary gets no prefix).
  std::size_t prefix_length(const std::vector<ChatMessage>& messages, const std::string& prompt,
                            const std::vector<llama_token>& tokens) {
    if (messages.size() < 2) return 0;
    const std::vector<ChatMessage> head(messages.begin(), messages.end() - 1);
    auto text = format(head, false);
    if (!text || text->empty() || !prompt.starts_with(*text)) return 0;
    if (*text != kept_text_) {
      auto head_tokens = tokenize(*text);
      if (!head_tokens) return 0;
      kept_text_ = std::move(*text);
      kept_text_tokens_ = std::move(*head_tokens);
    }
    const auto& head_tokens = kept_text_tokens_;
    if (head_tokens.empty() || head_tokens.size() >= tokens.size() ||
        !std::equal(head_tokens.begin(), head_tokens.end(), tokens.begin()))
      return 0;
    return head_tokens.size();
  }

  core::Result<std::string> format(const std::vector<ChatMessage>& messages, bool add_assistant) const {
    std::vector<llama_chat_message> chat;
    std::size_t total = 0;
    for (const auto& m : messages) {
      chat.push_back({m.role.c_str(), m.content.c_str()});
      total += m.role.size() + m.content.size();
    }
    std::string buf(total * 2 + 256, '\0');
    int n = llama_chat_apply_template(template_.c_str(), chat.data(), chat.size(), add_assistant,
                                      buf.data(), static_cast<std::int32_t>(buf.size()));
    if (n > static_cast<int>(buf.size())) {
      buf.resize(static_cast<std::size_t>(n));
      n = llama_chat_apply_template(template_.c_str(), chat.data(), chat.size(), add_assistant,
                                    buf.data(), static_cast<std::int32_t>(buf.size()));
    }
    if (n < 0) return core::Err("the model's chat template is not supported");
    buf.resize(static_cast<std::size_t>(n));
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
  const std::uint32_t max_context_;
  const llama_vocab* vocab_ = nullptr;
  std::string template_;
  bool closes_thinking_ = false;
  // The prefix whose evaluation the context holds at positions 0 .. size - 1.
  std::vector<llama_token> kept_;
  // The last prefix text seen and its tokens, so an unchanged prefix is not tokenized again.
  std::string kept_text_;
  std::vector<llama_token> kept_text_tokens_;
  PromptUse last_use_;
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
  // The CPU back end copies most weights into a layout of its own when it loads them. From a
  // mapped file the pages it copied from stay resident as well (about 240 MB of 350 on a model
  // of Qwen3 0.6B's size); read into memory, they are read once and not kept.
  mp.use_mmap = false;
  llama_model* model = llama_model_load_from_file(model_path.c_str(), mp);
  if (!model) return core::Err("couldn't load the model at " + model_path);

  const auto train = static_cast<std::uint32_t>(std::max(1, llama_model_n_ctx_train(model)));
  const std::uint32_t max_context = std::min(kMaxContext, train);
  llama_context* ctx = make_context(model, std::min(kInitialContext, max_context));
  if (!ctx) {
    llama_model_free(model);
    return core::Err("couldn't create a context for " + model_path);
  }
  return std::unique_ptr<LlmEngine>(new LlamaEngine(model, ctx, max_context));
}

}  // namespace tavlo::worker
