/*
 * Turns WAV bytes into interleaved floats in two ways: parse_wav decodes a whole file held in
 * memory, while WavChunkReader reads the header on open and then decodes the data chunk a slice at
 * a time. Both walk the RIFF chunks in order and hand each "fmt " body to parse_fmt. Both stop at
 * the first data chunk and decode every sample through decode_sample, so integers of each width
 * come out scaled to about -1..1 and floats pass through. A fmt chunk must come before the data
 * chunk, and nothing after the data chunk is read.
 */
#include "audio/wav_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace tavlo::audio {

namespace {

// Little-endian reads; the caller makes sure the bytes from `at` onward exist.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// Decodes one little-endian sample of `bytes` bytes. Float samples are raw IEEE bit patterns, with
// a 64-bit one narrowed to float. 8-bit samples are unsigned around 128, so byte 0 gives -1.0 and
// byte 255 gives 127/128. Wider integers are signed and divided by 2^(bits-1): the 16-bit bytes 00
// 80 make 0x8000, which sign-extends to -32768 and gives -1.0.
float decode_sample(std::string_view b, std::size_t at, int bytes, WavSampleKind kind) {
  if (kind == WavSampleKind::Float) {
    if (bytes == 4) {
      std::uint32_t bits = u32(b, at);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    std::uint64_t bits = static_cast<std::uint64_t>(u32(b, at)) |
                         (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return static_cast<float>(d);
  }
  if (bytes == 1) return (static_cast<int>(static_cast<std::uint8_t>(b[at])) - 128) / 128.0f;
  std::uint32_t u = 0;
  for (int i = bytes - 1; i >= 0; --i) u = (u << 8) | static_cast<std::uint8_t>(b[at + i]);
  const int bits = bytes * 8;
  std::int64_t v = u;
  if (u & (1u << (bits - 1))) v -= (std::int64_t{1} << bits);  // sign-extend
  return static_cast<float>(static_cast<double>(v) / static_cast<double>(std::int64_t{1} << (bits - 1)));
}

// The format of a "fmt " chunk's body: PCM or float, plain or extensible.
core::Status parse_fmt(std::string_view b, WavSpec& format) {
  // Fields sit at fixed offsets (tag 0, channels 2, rate 4, bits 14) and are stored before the tag
  // and size checks, so `format` can be partly filled when an error comes back.
  if (b.size() < 16) return core::Err("truncated fmt chunk");
  std::uint16_t tag = u16(b, 0);
  format.channels = u16(b, 2);
  format.sample_rate = u32(b, 4);
  format.bits_per_sample = u16(b, 14);
  if (tag == 0xFFFE) {
    if (b.size() < 40) return core::Err("truncated extensible fmt chunk");
    tag = u16(b, 24);  // the sub-format's leading tag
  }
  if (tag == 1) {
    format.sample_kind = WavSampleKind::Int;
  } else if (tag == 3) {
    format.sample_kind = WavSampleKind::Float;
  } else {
    return core::Err("unsupported WAV format tag " + std::to_string(tag));
  }
  // These widths keep bits_per_sample / 8 between 1 and 8, which the callers' frame arithmetic
  // divides by.
  const int bits = format.bits_per_sample;
  const bool ok = format.sample_kind == WavSampleKind::Float ? (bits == 32 || bits == 64)
                                                             : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (!ok) return core::Err("unsupported WAV sample size of " + std::to_string(bits) + " bits");
  if (format.channels == 0) return core::Err("WAV file with 0 channels");
  return {};
}

}  // namespace

core::Result<WavData> parse_wav(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
    return core::Err("not a RIFF WAVE file");
  }
  bool have_fmt = false;
  WavData out;
  std::size_t pos = 12;
  // Each chunk is a 4-byte id and a 32-bit size followed by its body; the loop ends once fewer
  // than 8 bytes remain for a chunk header.
  while (pos + 8 <= b.size()) {
    const std::string_view id = b.substr(pos, 4);
    const std::uint64_t size = u32(b, pos + 4);
    const std::size_t body = pos + 8;
    if (id == "fmt ") {
      if (body + size > b.size()) return core::Err("truncated fmt chunk");
      if (auto parsed = parse_fmt(b.substr(body, size), out.format); !parsed) return core::Err(parsed.error());
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return core::Err("WAV data chunk before its fmt chunk");
      const int bytes = out.format.bits_per_sample / 8;
      const std::size_t frame = static_cast<std::size_t>(bytes) * out.format.channels;
      // The stated size counts only as far as the buffer reaches, and only whole frames are
      // decoded: stereo 16-bit data with 10 bytes available gives 2 frames, which is 4 samples.
      std::uint64_t avail = std::min<std::uint64_t>(size, b.size() - body);
      const std::size_t frames = static_cast<std::size_t>(avail / frame);
      out.samples.reserve(frames * out.format.channels);
      for (std::size_t i = 0; i < frames * out.format.channels; ++i) {
        out.samples.push_back(decode_sample(b, body + i * bytes, bytes, out.format.sample_kind));
      }
      return out;
    }
    // An odd-sized body is followed by a pad byte, so the next chunk starts one byte later.
    pos = body + size + (size & 1);
  }
  return core::Err(have_fmt ? "WAV file without a data chunk" : "WAV file without a fmt chunk");
}

core::Result<WavData> read_wav_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Err("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::Err("cannot read " + path.string());
  auto parsed = parse_wav(bytes);
  if (!parsed) return core::Err(path.string() + ": " + parsed.error());
  return parsed;
}

}  // namespace tavlo::audio

namespace tavlo::audio {

struct WavChunkReader::Impl {
  std::ifstream in;
  WavSpec format;
  std::uint64_t data_left = 0;  // bytes of the data chunk not read yet
};

WavChunkReader::WavChunkReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WavChunkReader::WavChunkReader(WavChunkReader&&) noexcept = default;
WavChunkReader& WavChunkReader::operator=(WavChunkReader&&) noexcept = default;
WavChunkReader::~WavChunkReader() = default;

// Reads chunk headers from the stream, parses "fmt " into impl->format and seeks past any other
// chunk and its pad byte. It stops at "data" with the stream on that chunk's first byte, which is
// where read() begins.
core::Result<WavChunkReader> WavChunkReader::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->in.open(path, std::ios::binary);
  if (!impl->in) return core::Err("cannot open " + path.string() + ": " + std::strerror(errno));
  auto& in = impl->in;
  std::string head(12, '\0');
  if (!in.read(head.data(), 12) || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE")
    return core::Err(path.string() + ": not a RIFF WAVE file");
  bool have_fmt = false;
  for (;;) {
    std::string chunk(8, '\0');
    if (!in.read(chunk.data(), 8))
      return core::Err(path.string() + (have_fmt ? ": WAV file without a data chunk" : ": WAV file without a fmt chunk"));
    const std::string_view id = std::string_view(chunk).substr(0, 4);
    const std::uint64_t size = u32(chunk, 4);
    if (id == "fmt ") {
      std::string body(size, '\0');
      if (!in.read(body.data(), static_cast<std::streamsize>(size))) return core::Err(path.string() + ": truncated fmt chunk");
      if (auto parsed = parse_fmt(body, impl->format); !parsed) return core::Err(path.string() + ": " + parsed.error());
      have_fmt = true;
      // Skips the pad byte so the next 8-byte read lands on a chunk header.
      if (size & 1) in.ignore(1);
    } else if (id == "data") {
      if (!have_fmt) return core::Err(path.string() + ": WAV data chunk before its fmt chunk");
      // The stated size is kept as is here; a shorter file is handled in read().
      impl->data_left = size;
      return WavChunkReader(std::move(impl));
    } else {
      in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
      if (!in) return core::Err(path.string() + ": truncated WAV chunk");
    }
  }
}

const WavSpec& WavChunkReader::format() const { return impl_->format; }

std::vector<float> WavChunkReader::read(std::size_t count) {
  const int bytes = impl_->format.bits_per_sample / 8;
  // Asks only for whole samples and never reads past the data chunk. With 24-bit samples and count
  // 100 it wants 300 bytes; with 200 data bytes left that becomes 200, rounded down to 198, which
  // is 66 samples.
  std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(count) * bytes, impl_->data_left);
  want -= want % bytes;
  std::string raw(want, '\0');
  impl_->in.read(raw.data(), static_cast<std::streamsize>(want));
  // gcount gives the bytes that really arrived; after a short read data_left is zero, so each
  // later call returns an empty vector.
  const std::size_t got = static_cast<std::size_t>(impl_->in.gcount());
  impl_->data_left -= got;
  if (got < want) impl_->data_left = 0;  // a file cut short ends here
  std::vector<float> out;
  out.reserve(got / bytes);
  for (std::size_t at = 0; at + bytes <= got; at += bytes)
    out.push_back(decode_sample(raw, at, bytes, impl_->format.sample_kind));
  return out;
}

}  // namespace tavlo::audio
