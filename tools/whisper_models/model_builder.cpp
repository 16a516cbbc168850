/*
 * Builds a whisper model as named ggml tensors and writes it to disk. The constructor sizes one
 * ggml context from the tensor layout and creates every tensor in it. Generators then shape the
 * values through randomize, set, fill and get, and write serializes the header, mel filters,
 * vocabulary and tensors in layout order. filler_tokens and build_vocab produce the vocabulary
 * passed in, with bytes first, then caller words, then made-up fillers up to token::kOrdinary
 * entries.
 */
#include "tools/whisper_models/model_builder.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

namespace tavlo::tools {

ModelBuilder::ModelBuilder(const asr::WhisperHparams& hp, std::vector<std::string> vocab,
                           uint32_t seed)
    : hp_(hp), vocab_(std::move(vocab)), layout_(asr::tensor_layout(hp)), rng_(seed) {
  // Bad dimensions are rejected before any tensor memory is reserved.
  if (std::string why = asr::check_hparams(hp); !why.empty()) {
    throw std::invalid_argument("bad model dimensions: " + why);
  }
  size_t bytes = 0;
  for (const asr::TensorLayout& t : layout_) {
    // Each tensor needs its row bytes times its second and third dimensions, plus ggml's
    // per-tensor bookkeeping.
    bytes += ggml_row_size(t.type, t.ne[0]) * t.ne[1] * t.ne[2] + ggml_tensor_overhead();
  }
  // The extra 1 MiB is slack on top of the exact sum. With no_alloc false, every tensor's data
  // lives inside this context and is freed with it in the destructor.
  ggml_init_params params{bytes + (1 << 20), nullptr, false};
  ctx_ = ggml_init(params);
  if (!ctx_) throw std::runtime_error("out of memory for the model tensors");
  for (const asr::TensorLayout& t : layout_) {
    ggml_tensor* tensor = ggml_new_tensor(ctx_, t.type, t.n_dims, t.ne);
    ggml_set_name(tensor, t.name.c_str());
  }
}

ModelBuilder::~ModelBuilder() {
  if (ctx_) ggml_free(ctx_);
}

ggml_tensor* ModelBuilder::find(const std::string& name) const {
  // Finds the tensor by the name given to it in the constructor, so any name outside the layout
  // throws.
  ggml_tensor* t = ggml_get_tensor(ctx_, name.c_str());
  if (!t) throw std::invalid_argument("no tensor " + name);
  return t;
}

int64_t ModelBuilder::elements(const std::string& name) const { return ggml_nelements(find(name)); }

void ModelBuilder::set(const std::string& name, const std::vector<float>& values) {
  ggml_tensor* t = find(name);
  // The value count must match the element count exactly, in file order with the first dimension
  // fastest.
  if (int64_t(values.size()) != ggml_nelements(t)) {
    throw std::invalid_argument("wrong value count for " + name);
  }
  switch (t->type) {
    case GGML_TYPE_F32:
      std::memcpy(t->data, values.data(), values.size() * sizeof(float));
      break;
    case GGML_TYPE_F16:
      ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t*>(t->data), values.size());
      break;
    default:
      throw std::invalid_argument("the generators write 32- and 16-bit floats only");
  }
}

std::vector<float> ModelBuilder::get(const std::string& name) const {
  ggml_tensor* t = find(name);
  std::vector<float> out(ggml_nelements(t));
  // Only F32 and F16 tensors are ever filled through set, so anything that is not F32 is read back
  // as 16-bit floats.
  if (t->type == GGML_TYPE_F32) {
    std::memcpy(out.data(), t->data, out.size() * sizeof(float));
  } else {
    ggml_fp16_to_fp32_row(static_cast<const ggml_fp16_t*>(t->data), out.data(), out.size());
  }
  return out;
}

void ModelBuilder::fill(const std::string& name, float value) {
  set(name, std::vector<float>(elements(name), value));
}

void ModelBuilder::randomize() {
  for (const asr::TensorLayout& t : layout_) {
    const std::string& n = t.name;
    // Any name containing both "ln" and ".weight" counts as a norm scale and starts at identity.
    const bool is_norm = n.find("ln") != std::string::npos && n.find(".weight") != std::string::npos;
    if (is_norm) {
      fill(n, 1.0f);
    } else if (n.ends_with(".bias")) {
      fill(n, 0.0f);
    } else {
      // Conv and matrix weights take their fan-in from the leading dimensions; embeddings are
      // small so activations stay finite through every layer.
      const bool embedding = n.find("embedding") != std::string::npos;
      // For example, a three-dimensional tensor with ne[0]=3 and ne[1]=80 has a fan-in of 240,
      // giving a deviation of about 0.065.
      const double fan_in = t.n_dims == 3 ? double(t.ne[0] * t.ne[1]) : double(t.ne[0]);
      std::normal_distribution<float> dist(0.0f, embedding ? 0.02f : float(1.0 / std::sqrt(fan_in)));
      std::vector<float> v(elements(n));
      for (float& x : v) x = dist(rng_);
      set(n, v);
    }
  }
}

namespace {

// Triangular filters spaced evenly on the mel scale over 0..8 kHz: the shape the engine's
// front end expects, though the test models do not depend on its exact values.
std::vector<float> mel_filters(int n_mels) {
  auto to_mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  auto to_hz = [](double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); };
  std::vector<double> edges(n_mels + 2);
  // The n_mels+2 edges are spaced evenly in mel from 0 Hz up to 8 kHz, so filter m rises from
  // edges[m], peaks at edges[m+1] and falls to edges[m+2].
  for (int i = 0; i < n_mels + 2; ++i) edges[i] = to_hz(to_mel(8000.0) * i / (n_mels + 1));
  std::vector<float> out(size_t(n_mels) * asr::kFftBins, 0.0f);
  for (int m = 0; m < n_mels; ++m) {
    for (int k = 0; k < asr::kFftBins; ++k) {
      // FFT bin k sits at k*40 Hz, so bin 10 is 400 Hz.
      const double hz = k * 16000.0 / 400.0;
      const double up = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      const double down = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      // The smaller of the two slopes gives the triangle, and anything below zero outside the
      // filter is clipped to 0.
      out[size_t(m) * asr::kFftBins + k] = float(std::max(0.0, std::min(up, down)));
    }
  }
  return out;
}

template <class T>
void put(std::ofstream& out, T v) {
  // Writes the raw bytes of v in host byte order.
  out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

core::Status ModelBuilder::write(const std::filesystem::path& path) const {
  // Written to a side file and renamed, so a reader never sees half a model.
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return core::Err("cannot write " + tmp.string());
    put<uint32_t>(out, GGML_FILE_MAGIC);
    // The eleven header fields are written in this fixed order; a reader must take them back in
    // the same order.
    for (int32_t v : {hp_.n_vocab, hp_.n_audio_ctx, hp_.n_audio_state, hp_.n_audio_head,
                      hp_.n_audio_layer, hp_.n_text_ctx, hp_.n_text_state, hp_.n_text_head,
                      hp_.n_text_layer, hp_.n_mels, hp_.ftype}) {
      put<int32_t>(out, v);
    }
    const std::vector<float> filters = mel_filters(hp_.n_mels);
    put<int32_t>(out, hp_.n_mels);
    put<int32_t>(out, asr::kFftBins);
    // The filter bank follows, as n_mels rows of kFftBins floats.
    out.write(reinterpret_cast<const char*>(filters.data()), filters.size() * sizeof(float));

    put<int32_t>(out, int32_t(vocab_.size()));
    for (const std::string& tok : vocab_) {
      put<uint32_t>(out, uint32_t(tok.size()));
      out.write(tok.data(), tok.size());
    }

    // Each tensor record is its dimension count, name length, type, each dimension, the name, and
    // then the raw data.
    for (const asr::TensorLayout& t : layout_) {
      const ggml_tensor* tensor = find(t.name);
      put<int32_t>(out, t.n_dims);
      put<int32_t>(out, int32_t(t.name.size()));
      put<int32_t>(out, int32_t(t.type));
      for (int i = 0; i < t.n_dims; ++i) put<int32_t>(out, int32_t(t.ne[i]));
      out.write(t.name.data(), t.name.size());
      out.write(static_cast<const char*>(tensor->data), ggml_nbytes(tensor));
    }
    out.flush();
    // Flushing first makes any failed buffered write show up in the stream state here.
    if (!out) return core::Err("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return core::Err("cannot write " + path.string() + ": " + ec.message());
  return {};
}

std::vector<std::string> filler_tokens(size_t count, const std::vector<std::string>& taken) {
  static const char* kOnsets[] = {"b", "d", "f", "g", "k", "l", "m", "n", "p", "r",
                                  "s", "t", "v", "z", "ch", "sh", "tr", "pl", "gr", "st"};
  static const char* kVowels[] = {"a", "e", "i", "o", "u"};
  std::vector<std::string> syllables;
  for (const char* o : kOnsets) {
    for (const char* v : kVowels) syllables.push_back(std::string(o) + v);
  }
  std::set<std::string> used(taken.begin(), taken.end());
  std::vector<std::string> out;
  // Words of one, two, three syllables, with and without a leading space, like a real
  // vocabulary's word pieces.
  for (size_t n = 0; out.size() < count; ++n) {
    std::string word;
    // Halving n uses each index twice, once with a leading space for even n and once without. The
    // digits of k in base 100 (20 onsets times 5 vowels) choose the syllables: n=0 gives " ba",
    // n=1 gives "ba", and n=200 gives " babe".
    size_t k = n / 2;
    do {
      word += syllables[k % syllables.size()];
      k /= syllables.size();
    } while (k > 0);
    if (n % 2 == 0) word = " " + word;
    // Words already taken are skipped, so the loop runs on until count new words are found.
    if (used.insert(word).second) out.push_back(word);
  }
  return out;
}

std::vector<std::string> build_vocab(const std::vector<std::string>& words) {
  std::vector<std::string> vocab;
  vocab.reserve(token::kOrdinary);
  // Ids 0 to 255 are the single bytes, which is why generated words start at id 256.
  for (int b = 0; b < 256; ++b) vocab.push_back(std::string(1, char(b)));
  vocab.insert(vocab.end(), words.begin(), words.end());
  std::vector<std::string> taken = vocab;
  std::vector<std::string> fill = filler_tokens(token::kOrdinary - vocab.size(), taken);
  vocab.insert(vocab.end(), fill.begin(), fill.end());
  return vocab;
}

}  // namespace tavlo::tools
