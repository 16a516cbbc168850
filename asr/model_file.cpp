/*
 * Walks a legacy whisper model file field by field through a bounded reader, checking the magic,
 * the header against check_hparams, the mel filter table, the vocabulary and every tensor record
 * against tensor_layout, while skipping the weight bytes. Each check returns a short reason at the
 * first failure. Success means every expected tensor appeared once with its shape and byte size,
 * and the records filled the file exactly.
 */
#include "asr/model_file.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "asr/model_layout.h"

namespace tavlo::asr {
namespace {

// Reads little-endian fields and never past the end of the file.
class Reader {
 public:
  // left_ starts at the file size and drops with each read or skip, so a length field larger than
  // what remains is refused before any read.
  Reader(std::ifstream& in, uint64_t size) : in_(in), left_(size) {}

  uint64_t left() const { return left_; }

  bool bytes(void* out, uint64_t n) {
    if (n > left_) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    if (!in_) return false;
    left_ -= n;
    return true;
  }
  template <class T>
  bool field(T& out) {
    return bytes(&out, sizeof out);
  }
  // Used for the mel table and the tensor weights, which are checked only for their length and
  // never read.
  bool skip(uint64_t n) {
    if (n > left_) return false;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    if (!in_) return false;
    left_ -= n;
    return true;
  }

 private:
  std::ifstream& in_;
  uint64_t left_;
};

core::Status fail(std::string why) { return core::Err(std::move(why)); }

}  // namespace

core::Status check_model_file(const std::filesystem::path& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot read " + path.string() + ": " + ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  Reader r(in, size);

  uint32_t magic = 0;
  if (!r.field(magic) || magic != GGML_FILE_MAGIC) return fail("not a whisper model file");

  WhisperHparams hp;
  // The eleven header fields are read in this fixed order, each as a 32-bit integer.
  int32_t* fields[] = {&hp.n_vocab,      &hp.n_audio_ctx,  &hp.n_audio_state, &hp.n_audio_head,
                       &hp.n_audio_layer, &hp.n_text_ctx,  &hp.n_text_state, &hp.n_text_head,
                       &hp.n_text_layer, &hp.n_mels,       &hp.ftype};
  for (int32_t* f : fields) {
    if (!r.field(*f)) return fail("model file is truncated (header)");
  }
  if (std::string why = check_hparams(hp); !why.empty()) return fail("bad model header: " + why);

  int32_t n_mel = 0, n_fft = 0;
  if (!r.field(n_mel) || !r.field(n_fft)) return fail("model file is truncated (mel filters)");
  if (n_mel != hp.n_mels || n_fft != kFftBins) return fail("bad mel filter table");
  // With 80 mels this skips 80 × 201 × 4 = 64,320 bytes; both factors are bounded by now, so the
  // product cannot overflow.
  if (!r.skip(uint64_t(n_mel) * uint64_t(n_fft) * sizeof(float))) {
    return fail("model file is truncated (mel filters)");
  }

  int32_t n_tokens = 0;
  if (!r.field(n_tokens) || n_tokens < 0 || n_tokens > hp.n_vocab) {
    return fail("bad vocabulary size");
  }
  bool has_space = false;
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t len = 0;
    if (!r.field(len)) return fail("model file is truncated (vocabulary)");
    // len is capped at 4096 so the token fits the stack buffer, and at the bytes left so a damaged
    // length fails here.
    if (len > 4096 || len > r.left()) return fail("model file is truncated (vocabulary)");
    char token[4096];
    if (!r.bytes(token, len)) return fail("model file is truncated (vocabulary)");
    has_space = has_space || (len == 1 && token[0] == ' ');
  }
  // Blank suppression looks the single-space token up unconditionally.
  if (!has_space) return fail("vocabulary has no space token");

  std::map<std::string, TensorLayout> expected;
  for (TensorLayout& t : tensor_layout(hp)) expected.emplace(t.name, std::move(t));
  std::set<std::string> seen;

  // The engine stops at the first header it cannot read, so the records must end exactly at
  // the end of the file.
  while (r.left() > 0) {
    int32_t n_dims = 0, name_len = 0, ttype = 0;
    if (!r.field(n_dims) || !r.field(name_len) || !r.field(ttype)) {
      return fail("model file is truncated (tensor header)");
    }
    // Tensors have one to three dimensions and names of up to 256 bytes; anything else means the
    // records are out of step.
    if (n_dims < 1 || n_dims > 3 || name_len < 1 || name_len > 256) {
      return fail("bad tensor record");
    }
    if (ttype < 0 || ttype >= GGML_TYPE_COUNT || ggml_type_size(ggml_type(ttype)) == 0 ||
        ggml_blck_size(ggml_type(ttype)) == 0) {
      return fail("bad tensor type");
    }
    // Dimensions not given stay 1, as in TensorLayout's defaults, so a 1-D tensor of n elements
    // compares as {n, 1, 1}.
    int64_t ne[3] = {1, 1, 1};
    for (int i = 0; i < n_dims; ++i) {
      int32_t v = 0;
      if (!r.field(v)) return fail("model file is truncated (tensor header)");
      ne[i] = v;
    }
    std::string name(static_cast<size_t>(name_len), '\0');
    if (!r.bytes(name.data(), name.size())) return fail("model file is truncated (tensor name)");

    auto it = expected.find(name);
    if (it == expected.end()) return fail("unknown tensor '" + name + "'");
    if (!seen.insert(name).second) return fail("tensor '" + name + "' appears twice");
    const TensorLayout& want = it->second;
    if (ne[0] != want.ne[0] || ne[1] != want.ne[1] || ne[2] != want.ne[2]) {
      return fail("tensor '" + name + "' has the wrong shape");
    }
    // Bytes are elements times type size over block size: an F16 tensor of 512 × 512 is 262,144 ×
    // 2 / 1 = 524,288 bytes.
    const uint64_t count = uint64_t(ne[0]) * uint64_t(ne[1]) * uint64_t(ne[2]);
    const uint64_t want_bytes =
        count * ggml_type_size(want.type) / uint64_t(ggml_blck_size(want.type));
    const uint64_t have_bytes =
        count * ggml_type_size(ggml_type(ttype)) / uint64_t(ggml_blck_size(want.type));
    if (have_bytes != want_bytes) return fail("tensor '" + name + "' has the wrong type");
    if (!r.skip(want_bytes)) return fail("model file is truncated (tensor '" + name + "')");
  }
  // Since seen only holds names found in expected, equal sizes mean every expected tensor was
  // read.
  if (seen.size() != expected.size()) return fail("model file is truncated (missing tensors)");
  return {};
}

}  // namespace tavlo::asr
