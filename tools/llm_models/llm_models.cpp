#include "tools/llm_models/llm_models.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "ggml.h"
#include "gguf.h"
#include "tools/llm_models/tokenizer.h"

namespace tavlo::tools::llm_models {

namespace {

// Fills rows [row0, row0 + nrows) of a tensor, row-major, ne0 floats per row.
using Fill = std::function<void(std::int64_t row0, std::int64_t nrows, float* out)>;

struct TensorSpec {
  std::string name;
  std::int64_t ne0;
  std::int64_t ne1;
  ggml_type type;
  Fill fill;
};

// A small, fast generator: the full-size models need hundreds of millions of numbers.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  // Uniform in [-1, 1).
  float next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<float>(static_cast<double>(s_ >> 11) * (2.0 / 9007199254740992.0) - 1.0);
  }

 private:
  std::uint64_t s_;
};

std::string write_gguf(const std::filesystem::path& path, gguf_context* meta,
                       const std::vector<TensorSpec>& tensors) {
  ggml_init_params params{ggml_tensor_overhead() * (tensors.size() + 1), nullptr, true};
  std::unique_ptr<ggml_context, decltype(&ggml_free)> ctx(ggml_init(params), ggml_free);
  for (const auto& format : tensors) {
    ggml_tensor* t = format.ne1 == 1 ? ggml_new_tensor_1d(ctx.get(), format.type, format.ne0)
                                   : ggml_new_tensor_2d(ctx.get(), format.type, format.ne0, format.ne1);
    ggml_set_name(t, format.name.c_str());
    gguf_add_tensor(meta, t);
  }
  if (!gguf_write_to_file(meta, path.c_str(), /*only_meta=*/true))
    return "couldn't write " + path.string();

  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "ab"), std::fclose);
  if (!f) return "couldn't reopen " + path.string();
  const std::size_t align = gguf_get_alignment(meta);
  const std::int64_t kChunkRows = 2048;
  std::vector<float> rows;
  std::vector<char> packed;
  for (const auto& format : tensors) {
    std::size_t written = 0;
    for (std::int64_t r0 = 0; r0 < format.ne1; r0 += kChunkRows) {
      const std::int64_t n = std::min(kChunkRows, format.ne1 - r0);
      rows.assign(static_cast<std::size_t>(n * format.ne0), 0.0f);
      format.fill(r0, n, rows.data());
      const char* bytes = reinterpret_cast<const char*>(rows.data());
      std::size_t size = rows.size() * sizeof(float);
      if (format.type != GGML_TYPE_F32) {
        packed.resize(ggml_row_size(format.type, format.ne0) * static_cast<std::size_t>(n));
        size = ggml_quantize_chunk(format.type, rows.data(), packed.data(), 0, n, format.ne0, nullptr);
        bytes = packed.data();
      }
      if (std::fwrite(bytes, 1, size, f.get()) != size) return "short write to " + path.string();
      written += size;
    }
    const std::size_t pad = GGML_PAD(written, align) - written;
    const std::vector<char> zeros(pad, 0);
    if (pad && std::fwrite(zeros.data(), 1, pad, f.get()) != pad)
      return "short write to " + path.string();
  }
  if (std::fflush(f.get()) != 0) return "couldn't flush " + path.string();
  return {};
}

void set_tokenizer(gguf_context* meta, const Vocab& vocab) {
  std::vector<const char*> texts;
  for (const auto& t : vocab.texts()) texts.push_back(t.c_str());
  std::vector<const char*> merges;
  for (const auto& m : vocab.merges()) merges.push_back(m.c_str());
  gguf_set_val_str(meta, "tokenizer.ggml.model", "gpt2");
  gguf_set_val_str(meta, "tokenizer.ggml.pre", "qwen2");
  gguf_set_arr_str(meta, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(meta, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types().data(),
                    vocab.types().size());
  gguf_set_arr_str(meta, "tokenizer.ggml.merges", merges.data(), merges.size());
  gguf_set_val_u32(meta, "tokenizer.ggml.eos_token_id", vocab.id("<|im_end|>"));
  gguf_set_val_u32(meta, "tokenizer.ggml.bos_token_id", vocab.id("<|endoftext|>"));
  gguf_set_val_u32(meta, "tokenizer.ggml.padding_token_id", vocab.id("<|endoftext|>"));
  gguf_set_val_bool(meta, "tokenizer.ggml.add_bos_token", false);
  gguf_set_val_str(meta, "tokenizer.chat_template", kChatTemplate);
}

void set_hparams(gguf_context* meta, const Qwen3Dims& d, const char* name) {
  gguf_set_val_str(meta, "general.architecture", "qwen3");
  gguf_set_val_str(meta, "general.name", name);
  gguf_set_val_u32(meta, "qwen3.context_length", d.n_ctx_train);
  gguf_set_val_u32(meta, "qwen3.embedding_length", d.n_embd);
  gguf_set_val_u32(meta, "qwen3.block_count", d.n_layer);
  gguf_set_val_u32(meta, "qwen3.feed_forward_length", d.n_ff);
  gguf_set_val_u32(meta, "qwen3.attention.head_count", d.n_head);
  gguf_set_val_u32(meta, "qwen3.attention.head_count_kv", d.n_head_kv);
  gguf_set_val_u32(meta, "qwen3.attention.key_length", d.head_dim);
  gguf_set_val_u32(meta, "qwen3.attention.value_length", d.head_dim);
  gguf_set_val_f32(meta, "qwen3.rope.freq_base", 1000000.0f);
  gguf_set_val_f32(meta, "qwen3.attention.layer_norm_rms_epsilon", 1e-6f);
}

// The tensors of one qwen3 model. `matrix` gives the fill of each weight matrix by name;
// norms are ones, except the query and key norms, which are `qk_norm` (a larger value makes
// every attention head pick out a few positions instead of averaging them all).
std::vector<TensorSpec> qwen3_tensors(const Qwen3Dims& d, std::int64_t n_vocab, bool untied,
                                      const std::function<Fill(const std::string&, std::int64_t fan_in)>& matrix,
                                      float qk_norm = 1.0f) {
  const ggml_type wq = d.quantized ? GGML_TYPE_Q4_K : GGML_TYPE_F32;
  const ggml_type we = d.quantized ? GGML_TYPE_Q6_K : GGML_TYPE_F32;
  auto norm = [](std::string name, std::int64_t n, float value = 1.0f) {
    return TensorSpec{std::move(name), n, 1, GGML_TYPE_F32,
                      [n, value](std::int64_t, std::int64_t, float* out) { std::fill(out, out + n, value); }};
  };
  const std::int64_t q = std::int64_t(d.n_head) * d.head_dim;
  const std::int64_t kv = std::int64_t(d.n_head_kv) * d.head_dim;
  std::vector<TensorSpec> t;
  t.push_back({"token_embd.weight", d.n_embd, n_vocab, we, matrix("token_embd.weight", d.n_embd)});
  t.push_back(norm("output_norm.weight", d.n_embd));
  if (untied) t.push_back({"output.weight", d.n_embd, n_vocab, we, matrix("output.weight", d.n_embd)});
  for (std::uint32_t i = 0; i < d.n_layer; ++i) {
    const std::string b = "blk." + std::to_string(i) + ".";
    auto mat = [&](const std::string& n, std::int64_t in, std::int64_t out) {
      t.push_back({b + n, in, out, wq, matrix(n, in)});
    };
    t.push_back(norm(b + "attn_norm.weight", d.n_embd));
    mat("attn_q.weight", d.n_embd, q);
    mat("attn_k.weight", d.n_embd, kv);
    mat("attn_v.weight", d.n_embd, kv);
    mat("attn_output.weight", q, d.n_embd);
    t.push_back(norm(b + "attn_q_norm.weight", d.head_dim, qk_norm));
    t.push_back(norm(b + "attn_k_norm.weight", d.head_dim, qk_norm));
    t.push_back(norm(b + "ffn_norm.weight", d.n_embd));
    mat("ffn_gate.weight", d.n_embd, d.n_ff);
    mat("ffn_up.weight", d.n_embd, d.n_ff);
    mat("ffn_down.weight", d.n_ff, d.n_embd);
  }
  return t;
}

Fill zeros() {
  return [](std::int64_t, std::int64_t, float*) {};  // rows arrive zeroed
}

}  // namespace

Qwen3Dims tiny_dims() { return Qwen3Dims{}; }

Qwen3Dims qwen3_0_6b_dims() {
  Qwen3Dims d;
  d.n_embd = 1024;
  d.n_layer = 28;
  d.n_head = 16;
  d.n_head_kv = 8;
  d.head_dim = 128;
  d.n_ff = 3072;
  d.n_ctx_train = 40960;
  d.n_vocab = 151936;
  d.quantized = true;
  return d;
}

namespace {

// How a random model is drawn.
struct RandomStyle {
  float high_byte_scale = 3.0f;  // embedding rows of the single bytes 0x80-0xFF
  bool untied = false;           // an output matrix of its own instead of the embeddings
  float qk_norm = 1.0f;
  const char* name = "tavlo random qwen3";
  std::vector<std::string> known_texts;
};

std::string write_random(const std::filesystem::path& path, const Qwen3Dims& dims,
                         std::uint32_t seed, const RandomStyle& style) {
  Vocab vocab;
  if (!style.known_texts.empty())
    vocab.learn_words(style.known_texts, dims.n_vocab ? dims.n_vocab : std::numeric_limits<std::size_t>::max());
  vocab.pad_to(dims.n_vocab);
  const auto n_vocab = static_cast<std::int64_t>(vocab.size());
  // Tokens that end a turn or are not text get zero rows: their logit is exactly 0 while the
  // best of the hundreds of random logits is positive, so the output never ends by itself
  // and stays within plain tokens.
  std::vector<float> row_scale(vocab.size(), 1.0f);
  for (std::size_t i = 0; i < vocab.size(); ++i) {
    if (vocab.types()[i] != kNormal) row_scale[i] = 0.0f;
    else if (i >= 0x80 && i < 0x100) row_scale[i] = style.high_byte_scale;
  }

  std::uint32_t tensor_index = 0;
  auto matrix = [&](const std::string& name, std::int64_t fan_in) -> Fill {
    const bool rows = name == "token_embd.weight" || name == "output.weight";
    const float scale = rows ? 1.0f : std::sqrt(3.0f / float(fan_in));
    auto rng = std::make_shared<Rng>((std::uint64_t(seed) << 20) + tensor_index++);
    const bool embd = rows;
    return [rng, scale, fan_in, embd, row_scale](std::int64_t row0, std::int64_t nrows, float* out) {
      for (std::int64_t r = 0; r < nrows; ++r) {
        const float k = embd ? row_scale[static_cast<std::size_t>(row0 + r)] : 1.0f;
        for (std::int64_t c = 0; c < fan_in; ++c) out[r * fan_in + c] = rng->next() * scale * k;
      }
    };
  };
  std::unique_ptr<gguf_context, decltype(&gguf_free)> meta(gguf_init_empty(), gguf_free);
  set_hparams(meta.get(), dims, style.name);
  set_tokenizer(meta.get(), vocab);
  return write_gguf(path, meta.get(), qwen3_tensors(dims, n_vocab, style.untied, matrix, style.qk_norm));
}

}  // namespace

std::string write_random_qwen3(const std::filesystem::path& path, const Qwen3Dims& dims,
                               std::uint32_t seed, const std::vector<std::string>& known_texts) {
  // With tied embeddings and the single bytes 0x80-0xFF three times as large, the answer
  // is mostly lone continuation and lead bytes: output that is not UTF-8 is the point.
  RandomStyle style;
  style.known_texts = known_texts;
  return write_random(path, dims, seed, style);
}

std::string write_attentive_qwen3(const std::filesystem::path& path, std::uint32_t seed) {
  // An untied output leaves no token a favourite of its own, and sharp attention makes each
  // step follow a few positions anywhere in the context: the answer changes with the prompt.
  RandomStyle style;
  style.high_byte_scale = 1.0f;
  style.untied = true;
  style.qk_norm = 3.0f;
  style.name = "tavlo attentive qwen3";
  return write_random(path, tiny_dims(), seed, style);
}

std::string write_scripted_qwen3(const std::filesystem::path& path, std::string_view answer) {
  // The answer in pieces: each word with the white space before it, so that a piece's
  // successor is always a different token.
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < answer.size();) {
    std::size_t j = i;
    while (j < answer.size() && (answer[j] == ' ' || answer[j] == '\n')) ++j;
    while (j < answer.size() && answer[j] != ' ' && answer[j] != '\n') ++j;
    pieces.emplace_back(answer.substr(i, j - i));
    i = j;
  }
  Qwen3Dims d = tiny_dims();
  d.n_layer = 1;
  d.n_ff = 64;
  if (pieces.size() + 1 > d.n_embd) return "the scripted answer has too many words";

  Vocab vocab;
  std::vector<std::int32_t> chain;  // the answer's tokens in order
  for (const auto& p : pieces) {
    auto id = vocab.add_piece(p);
    if (!id) return "the scripted answer repeats a word or uses a built-in token: \"" + p + "\"";
    chain.push_back(*id);
  }
  chain.push_back(vocab.id("<|im_end|>"));
  const auto n_vocab = static_cast<std::int64_t>(vocab.size());
  const std::int64_t n_embd = d.n_embd;

  // Dimension 0 means "not in the answer yet": every such token leads to the first piece.
  // Dimension k + 1 means "piece k": it leads to piece k + 1, the last one to <|im_end|>.
  std::vector<std::int64_t> dim_of(vocab.size(), 0);
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) dim_of[std::size_t(chain[k])] = std::int64_t(k) + 1;
  auto matrix = [&](const std::string& name, std::int64_t) -> Fill {
    if (name == "token_embd.weight") {
      return [dim_of, n_embd](std::int64_t row0, std::int64_t nrows, float* out) {
        for (std::int64_t r = 0; r < nrows; ++r) out[r * n_embd + dim_of[std::size_t(row0 + r)]] = 1.0f;
      };
    }
    if (name == "output.weight") {
      return [chain, n_embd](std::int64_t row0, std::int64_t nrows, float* out) {
        for (std::size_t k = 0; k < chain.size(); ++k) {
          const std::int64_t row = chain[k];
          if (row >= row0 && row < row0 + nrows) out[(row - row0) * n_embd + std::int64_t(k)] = 1.0f;
        }
      };
    }
    return zeros();  // attention and feed-forward contribute nothing
  };
  std::unique_ptr<gguf_context, decltype(&gguf_free)> meta(gguf_init_empty(), gguf_free);
  set_hparams(meta.get(), d, "tavlo scripted qwen3");
  set_tokenizer(meta.get(), vocab);
  return write_gguf(path, meta.get(), qwen3_tensors(d, n_vocab, /*untied=*/true, matrix));
}

}  // namespace tavlo::tools::llm_models
