/*
 * Builds the list of tensors a whisper model file must hold from its header, and checks that
 * header. The ftype, with its quantisation version stripped, picks the weight type through
 * weight_type. tensor_layout then emits the encoder's convolutions and blocks, followed by the
 * decoder's, with add_block supplying each layer's attention and feed-forward tensors.
 * check_hparams must accept a header before tensor_layout uses it, since every size comes straight
 * from its fields.
 */
#include "asr/model_layout.h"

#include <cstdio>

namespace tavlo::asr {

std::optional<ggml_type> weight_type(int32_t ftype) {
  // Only the ftypes with a weight type behind them: the engine asserts on any other value.
  switch (ftype) {
    case GGML_FTYPE_ALL_F32: return GGML_TYPE_F32;
    case GGML_FTYPE_MOSTLY_F16: return GGML_TYPE_F16;
    case GGML_FTYPE_MOSTLY_BF16: return GGML_TYPE_BF16;
    case GGML_FTYPE_MOSTLY_Q4_0: return GGML_TYPE_Q4_0;
    case GGML_FTYPE_MOSTLY_Q4_1: return GGML_TYPE_Q4_1;
    case GGML_FTYPE_MOSTLY_Q5_0: return GGML_TYPE_Q5_0;
    case GGML_FTYPE_MOSTLY_Q5_1: return GGML_TYPE_Q5_1;
    case GGML_FTYPE_MOSTLY_Q8_0: return GGML_TYPE_Q8_0;
    case GGML_FTYPE_MOSTLY_Q2_K: return GGML_TYPE_Q2_K;
    case GGML_FTYPE_MOSTLY_Q3_K: return GGML_TYPE_Q3_K;
    case GGML_FTYPE_MOSTLY_Q4_K: return GGML_TYPE_Q4_K;
    case GGML_FTYPE_MOSTLY_Q5_K: return GGML_TYPE_Q5_K;
    case GGML_FTYPE_MOSTLY_Q6_K: return GGML_TYPE_Q6_K;
    default: return std::nullopt;
  }
}

namespace {

std::string layer_name(const char* pattern, int layer) {
  char buf[128];
  // The pattern carries one %d for the layer index; a name longer than the buffer holds is cut
  // short.
  std::snprintf(buf, sizeof buf, pattern, layer);
  return buf;
}

// ne1 and ne2 default to -1, meaning absent; each one given raises n_dims, so add(out, x, t, 3,
// 80, 512) makes a 3-D tensor of {3, 80, 512}.
void add(std::vector<TensorLayout>& out, std::string name, ggml_type type, int64_t ne0,
         int64_t ne1 = -1, int64_t ne2 = -1) {
  TensorLayout t;
  t.name = std::move(name);
  t.type = type;
  t.ne[0] = ne0;
  t.n_dims = 1;
  if (ne1 >= 0) {
    t.ne[1] = ne1;
    t.n_dims = 2;
  }
  if (ne2 >= 0) {
    t.ne[2] = ne2;
    t.n_dims = 3;
  }
  out.push_back(std::move(t));
}

// The attention and feed-forward block shared by encoder and decoder layers.
void add_block(std::vector<TensorLayout>& out, const char* prefix, int layer, int64_t n,
               ggml_type wtype, bool with_cross) {
  const ggml_type f32 = GGML_TYPE_F32;
  auto name = [&](const char* rest) {
    return layer_name((std::string(prefix) + ".blocks.%d." + rest).c_str(), layer);
  };
  add(out, name("mlp_ln.weight"), f32, n);
  add(out, name("mlp_ln.bias"), f32, n);
  // The feed-forward layer widens to four times the state size: with n = 512, mlp.0.weight is
  // {512, 2048} and mlp.2.weight is {2048, 512}.
  add(out, name("mlp.0.weight"), wtype, n, 4 * n);
  add(out, name("mlp.0.bias"), f32, 4 * n);
  add(out, name("mlp.2.weight"), wtype, 4 * n, n);
  add(out, name("mlp.2.bias"), f32, n);
  add(out, name("attn_ln.weight"), f32, n);
  add(out, name("attn_ln.bias"), f32, n);
  add(out, name("attn.query.weight"), wtype, n, n);
  add(out, name("attn.query.bias"), f32, n);
  // The key projection has a weight but no bias, in both self-attention and cross-attention.
  add(out, name("attn.key.weight"), wtype, n, n);
  add(out, name("attn.value.weight"), wtype, n, n);
  add(out, name("attn.value.bias"), f32, n);
  add(out, name("attn.out.weight"), wtype, n, n);
  add(out, name("attn.out.bias"), f32, n);
  if (with_cross) {
    add(out, name("cross_attn_ln.weight"), f32, n);
    add(out, name("cross_attn_ln.bias"), f32, n);
    add(out, name("cross_attn.query.weight"), wtype, n, n);
    add(out, name("cross_attn.query.bias"), f32, n);
    add(out, name("cross_attn.key.weight"), wtype, n, n);
    add(out, name("cross_attn.value.weight"), wtype, n, n);
    add(out, name("cross_attn.value.bias"), f32, n);
    add(out, name("cross_attn.out.weight"), wtype, n, n);
    add(out, name("cross_attn.out.bias"), f32, n);
  }
}

}  // namespace

std::vector<TensorLayout> tensor_layout(const WhisperHparams& hp) {
  // The remainder strips the quantisation version folded into ftype. An unknown value falls back
  // to F16, though check_hparams refuses such a header first.
  const ggml_type wtype =
      weight_type(hp.ftype % GGML_QNT_VERSION_FACTOR).value_or(GGML_TYPE_F16);
  // The convolution kernels stay F16 in every quantised file and are F32 only when the whole model
  // is F32.
  const ggml_type vtype = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  const ggml_type f32 = GGML_TYPE_F32;
  // The encoder and decoder share this width; check_hparams enforces it by requiring n_text_state
  // to equal n_audio_state.
  const int64_t n = hp.n_audio_state;

  std::vector<TensorLayout> out;
  add(out, "encoder.positional_embedding", f32, n, hp.n_audio_ctx);
  add(out, "encoder.conv1.weight", vtype, 3, hp.n_mels, n);
  add(out, "encoder.conv1.bias", f32, 1, n);
  add(out, "encoder.conv2.weight", vtype, 3, n, n);
  add(out, "encoder.conv2.bias", f32, 1, n);
  for (int i = 0; i < hp.n_audio_layer; ++i) add_block(out, "encoder", i, n, wtype, false);
  add(out, "encoder.ln_post.weight", f32, n);
  add(out, "encoder.ln_post.bias", f32, n);

  add(out, "decoder.positional_embedding", f32, n, hp.n_text_ctx);
  add(out, "decoder.token_embedding.weight", wtype, n, hp.n_vocab);
  for (int i = 0; i < hp.n_text_layer; ++i) add_block(out, "decoder", i, n, wtype, true);
  add(out, "decoder.ln.weight", f32, n);
  add(out, "decoder.ln.bias", f32, n);
  return out;
}

std::string check_hparams(const WhisperHparams& hp) {
  // Bounds wide enough for every published model, tight enough that no size computed from
  // them overflows or asks for an absurd allocation.
  auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  // Vocabulary sizes outside the English-only to large-v3 range, 51864 to 51866, are refused.
  if (!in(hp.n_vocab, kVocabEnglish, kVocabLargeV3)) return "unsupported vocabulary size";
  if (!in(hp.n_audio_ctx, 1, 1500) || !in(hp.n_text_ctx, 8, 4096)) return "bad context size";
  if (!in(hp.n_audio_state, 1, 8192) || hp.n_text_state != hp.n_audio_state) {
    return "bad state size";
  }
  // Each state width must split evenly across its heads: 512 with 8 heads gives 64 per head, while
  // 512 with 6 heads is refused.
  if (!in(hp.n_audio_head, 1, 256) || !in(hp.n_text_head, 1, 256) ||
      hp.n_audio_state % hp.n_audio_head != 0 || hp.n_text_state % hp.n_text_head != 0) {
    return "bad head count";
  }
  if (!in(hp.n_audio_layer, 1, 128) || !in(hp.n_text_layer, 1, 128)) return "bad layer count";
  if (!in(hp.n_mels, 1, 512)) return "bad mel band count";
  // A negative ftype would give a negative remainder, so it is refused before the lookup.
  if (hp.ftype < 0 || !weight_type(hp.ftype % GGML_QNT_VERSION_FACTOR)) {
    return "unsupported weight type";
  }
  return {};
}

}  // namespace tavlo::asr
