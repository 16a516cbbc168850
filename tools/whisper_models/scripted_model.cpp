#include "tools/whisper_models/scripted_model.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace tavlo::tools {
namespace {

asr::WhisperHparams tiny_hparams(int text_layers) {
  asr::WhisperHparams hp;
  hp.n_vocab = asr::kVocabMultilingual;
  hp.n_audio_state = hp.n_text_state = 64;
  hp.n_audio_head = hp.n_text_head = 2;
  hp.n_audio_layer = 2;
  hp.n_text_layer = text_layers;
  return hp;
}

// `count` orthonormal directions with zero mean: layer norm keeps them unchanged up to scale,
// so a normalised token embedding points exactly where it was written.
std::vector<std::vector<double>> orthonormal_zero_mean(size_t count, int dim, std::mt19937& rng) {
  std::normal_distribution<double> dist(0.0, 1.0);
  std::vector<std::vector<double>> basis;
  basis.push_back(std::vector<double>(dim, 1.0 / std::sqrt(double(dim))));  // projected out
  while (basis.size() < count + 1) {
    std::vector<double> v(dim);
    for (double& x : v) x = dist(rng);
    for (const auto& b : basis) {
      double dot = 0;
      for (int i = 0; i < dim; ++i) dot += v[i] * b[i];
      for (int i = 0; i < dim; ++i) v[i] -= dot * b[i];
    }
    double norm = 0;
    for (double x : v) norm += x * x;
    norm = std::sqrt(norm);
    if (norm < 1e-6) continue;
    for (double& x : v) x /= norm;
    basis.push_back(std::move(v));
  }
  basis.erase(basis.begin());
  return basis;
}

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

core::Status write_scripted_model(const std::vector<ScriptedSegment>& script,
                                  const std::filesystem::path& out) {
  if (script.empty()) return core::Err("the script is empty");
  const bool timed = script.front().end >= 0;

  // The vocabulary's word tokens and the chain of token ids the decoder must walk.
  std::vector<std::string> words;
  std::vector<std::vector<std::string>> segment_words;
  std::set<std::string> seen;
  for (const ScriptedSegment& s : script) {
    if ((s.end >= 0) != timed) return core::Err("either every segment has an end time or none");
    std::vector<std::string> ws = split_words(s.text);
    if (ws.empty()) return core::Err("a segment has no words");
    for (std::string& w : ws) {
      w = " " + w;
      if (!seen.insert(w).second) return core::Err("the word '" + w.substr(1) + "' repeats");
      words.push_back(w);
    }
    segment_words.push_back(std::move(ws));
  }
  const int first_word_id = 256;  // after the single-byte tokens
  std::vector<int> chain;
  chain.push_back(timed ? token::kTranscribe : token::kNoTimestamps);
  if (timed) chain.push_back(token::kTimestampBegin);
  int word_id = first_word_id;
  int64_t previous_end = 0;
  for (size_t i = 0; i < script.size(); ++i) {
    for (size_t k = 0; k < segment_words[i].size(); ++k) chain.push_back(word_id++);
    if (timed) {
      const int64_t end = script[i].end;
      // Timestamps come in 20 ms steps up to 30 s, and each must follow the one before.
      if (end % 2 != 0 || end <= previous_end || end > 3000 - 2) {
        return core::Err("segment end times must be even, increasing and below 3000");
      }
      chain.push_back(token::kTimestampBegin + int(end / 2));
      if (i + 1 < script.size()) chain.push_back(token::kTimestampBegin + int(end / 2) + 1);
      previous_end = end + 2;
    }
  }
  chain.push_back(token::kEot);

  const asr::WhisperHparams hp = tiny_hparams(timed ? 1 : 2);
  const int n = hp.n_text_state;
  if (chain.size() > size_t(n - 1)) return core::Err("the script is too long for this model");

  ModelBuilder model(hp, build_vocab(words), 20240611);
  model.randomize();

  // Token embeddings: chain tokens on orthonormal directions, everything else faint noise.
  const float kChainNorm = 4.0f;
  const auto dirs = orthonormal_zero_mean(chain.size(), n, model.rng());
  std::vector<float> te = model.get("decoder.token_embedding.weight");
  for (size_t c = 0; c < chain.size(); ++c) {
    for (int i = 0; i < n; ++i) te[size_t(chain[c]) * n + i] = float(kChainNorm * dirs[c][i]);
  }
  // Faint enough that no stray token outscores a chain step, even summed over timestamps.
  for (int id = 0; id < hp.n_vocab; ++id) {
    bool in_chain = false;
    for (int c : chain) in_chain = in_chain || c == id;
    if (!in_chain) {
      for (int i = 0; i < n; ++i) te[size_t(id) * n + i] *= 2.5f;  // 0.02 -> 0.05
    }
  }
  model.set("decoder.token_embedding.weight", te);
  model.fill("decoder.positional_embedding", 0.0f);

  for (int layer = 0; layer < hp.n_text_layer; ++layer) {
    const std::string p = "decoder.blocks." + std::to_string(layer) + ".";
    for (const char* out : {"attn.out.weight", "attn.out.bias", "cross_attn.out.weight",
                            "cross_attn.out.bias", "mlp.0.weight", "mlp.2.weight", "mlp.2.bias"}) {
      model.fill(p + out, 0.0f);
    }
    model.fill(p + "mlp.0.bias", -20.0f);
  }

  // The lookup: hidden unit c fires only for chain token c (its normalised embedding is
  // 8 * dirs[c], so the unit sees 40 - 20 against -20 for every other chain token) and writes
  // a large multiple of the next token's direction into the residual stream.
  const int hidden = 4 * n;
  std::vector<float> w0(size_t(hidden) * n, 0.0f), b0(hidden, -20.0f), w2(size_t(n) * hidden, 0.0f);
  for (size_t c = 0; c + 1 < chain.size(); ++c) {
    for (int i = 0; i < n; ++i) {
      w0[c * n + i] = float(5.0 * dirs[c][i]);
      w2[size_t(i) * hidden + c] = float(10.0 * dirs[c + 1][i]);
    }
  }
  model.set("decoder.blocks.0.mlp.0.weight", w0);
  model.set("decoder.blocks.0.mlp.0.bias", b0);
  model.set("decoder.blocks.0.mlp.2.weight", w2);

  return model.write(out);
}

core::Status write_tiny_random_model(const std::filesystem::path& out) {
  ModelBuilder model(tiny_hparams(1), build_vocab({}), 7);
  model.randomize();
  return model.write(out);
}

core::Status write_base_random_model(const std::filesystem::path& out) {
  asr::WhisperHparams hp;
  hp.n_vocab = asr::kVocabMultilingual;
  hp.n_audio_state = hp.n_text_state = 512;
  hp.n_audio_head = hp.n_text_head = 8;
  hp.n_audio_layer = hp.n_text_layer = 6;
  ModelBuilder model(hp, build_vocab({}), 11);
  model.randomize();
  return model.write(out);
}

core::Status ensure_base_random_model(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (std::filesystem::exists(path)) return {};
  std::fprintf(stderr, "generating %s ...\n", path.c_str());
  return write_base_random_model(path);
}

}  // namespace tavlo::tools
