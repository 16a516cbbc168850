/*
 * Writes WAV files of 32-bit float or 8/16/24/32-bit integer samples. open_wav_writer_limited
 * checks the format, creates the file with mode 0600 and writes at once a 68-byte extensible
 * header with both sizes zero. write_sample encodes each sample into an 8 KiB buffer, and
 * Impl::flush pwrites that buffer right after the data already on disk. finalize flushes, trims to
 * whole frames, pads, truncates, fills in the sizes at offsets 4 and 64, and closes. A writer
 * destroyed or assigned over while still open is finalized then, and that error is dropped.
 */
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tavlo::audio {

namespace {

// A flush happens before a sample would push the buffer past this size.
constexpr std::size_t kBufferBytes = 8 * 1024;

constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Builds the 40-byte extensible fmt chunk: channels, rate, byte rate (rate times block align),
// block align, container bits, 22 extra bytes, valid bits, channel mask, then the sub-format tag
// (3 for float, 1 for integer) followed by kSubFormatTail. The size fields at 4 and 64 stay zero
// until finalize.
std::array<std::uint8_t, kWavHeaderBytes> header_bytes(const WavSpec& format) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  const std::uint16_t bytes = format.bits_per_sample / 8;
  const std::uint16_t block_align = static_cast<std::uint16_t>(bytes * format.channels);
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], 0);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 40);
  put_u16(&h[20], 0xFFFE);
  put_u16(&h[22], format.channels);
  put_u32(&h[24], format.sample_rate);
  put_u32(&h[28], format.sample_rate * block_align);
  put_u16(&h[32], block_align);
  put_u16(&h[34], static_cast<std::uint16_t>(bytes * 8));
  put_u16(&h[36], 22);
  put_u16(&h[38], format.bits_per_sample);
  // One bit per speaker position for the first channels; beyond 18 there are no positions.
  const std::uint32_t mask = format.channels <= 18 ? (1u << format.channels) - 1 : 0;
  put_u32(&h[40], mask);
  put_u16(&h[44], format.sample_kind == WavSampleKind::Float ? 3 : 1);
  std::memcpy(&h[46], kSubFormatTail.data(), kSubFormatTail.size());
  std::memcpy(&h[60], "data", 4);
  put_u32(&h[64], 0);
  return h;
}

std::string errno_text(int err) { return std::strerror(err); }

// pwrite until done; false with errno set on failure. `done` reports how much got out.
bool write_all_at(int fd, const std::uint8_t* data, std::size_t size, off_t offset,
                  std::size_t* done) {
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::pwrite(fd, data + written, size - written, offset + static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done) *done = written;
      return false;
    }
    // A zero-byte write becomes EIO, so the caller has an errno to report.
    if (n == 0) {
      errno = EIO;
      if (done) *done = written;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  if (done) *done = written;
  return true;
}

}  // namespace

struct WavWriter::Impl {
  std::filesystem::path path;
  WavSpec format;
  int fd = -1;
  std::uint16_t sample_bytes = 4;
  std::uint64_t max_data_bytes = kWavMaxDataBytes;
  // Data bytes that reached the file, always whole samples; the buffer holds the rest.
  std::uint64_t file_data_bytes = 0;
  std::vector<std::uint8_t> buffer;
  // Keeps the stderr notice about the size limit to one per writer.
  bool limit_reported = false;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  core::Status flush() {
    if (buffer.empty()) return {};
    std::size_t done = 0;
    bool ok = write_all_at(fd, buffer.data(), buffer.size(),
                           static_cast<off_t>(kWavHeaderBytes + file_data_bytes), &done);
    int err = errno;
    if (!ok) {
      // The buffered samples are lost; the next flush overwrites whatever part of them got out,
      // so the data stays free of gaps and torn samples.
      buffer.clear();
      return core::Err("failed to write " + path.string() + ": " + errno_text(err));
    }
    file_data_bytes += buffer.size();
    buffer.clear();
    return {};
  }
};

WavWriter::WavWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WavWriter::WavWriter(WavWriter&&) noexcept = default;
// Finalizes this writer's file, ignoring the result, before taking the other's Impl.
WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
  if (this != &o) {
    if (impl_ && impl_->fd >= 0) (void)finalize();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
WavWriter::~WavWriter() {
  if (impl_ && impl_->fd >= 0) (void)finalize();
}

const WavSpec& WavWriter::format() const { return impl_->format; }

// Includes buffered bytes, so the limit check in write_sample also covers data not yet on disk.
std::uint64_t WavWriter::data_bytes() const {
  return impl_->file_data_bytes + impl_->buffer.size();
}

core::Status WavWriter::write_sample(float value) {
  Impl& w = *impl_;
  if (w.fd < 0) return core::Err("the WAV writer is already finalized");
  // Once the limit is reached, every later sample is refused as well.
  if (data_bytes() + w.sample_bytes > w.max_data_bytes) {
    if (!w.limit_reported) {
      w.limit_reported = true;
      std::fprintf(stderr,
                   "[tavlo-audio] %s reached the WAV size limit (%llu data bytes); later "
                   "samples are not written\n",
                   w.path.c_str(), static_cast<unsigned long long>(w.max_data_bytes));
    }
    return core::Err("the WAV size limit is reached");
  }
  // Flushes before this sample would overfill the buffer; when the flush fails, its error comes
  // back and this sample is not buffered.
  if (w.buffer.size() + w.sample_bytes > kBufferBytes) {
    if (auto s = w.flush(); !s) return s;
  }
  std::uint8_t bytes[4];
  if (w.format.sample_kind == WavSampleKind::Float) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put_u32(bytes, bits);
  } else {
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
    const int bits = w.format.bits_per_sample;
    const double full = std::ldexp(1.0, bits - 1) - 1.0;  // 127, 32767, ...
    // Scales to the full positive range and rounds. At 16 bits, 1.0 gives 32767 and -1.0 gives
    // -32767; at 8 bits, 0.5 gives lround(63.5) = 64, shifted to 192. Negative values wrap to
    // two's complement in u, and only its low sample_bytes bytes are written.
    auto q = static_cast<std::int64_t>(std::lround(static_cast<double>(v) * full));
    if (bits == 8) q += 128;  // 8-bit WAV samples are unsigned
    const auto u = static_cast<std::uint32_t>(q);
    for (int i = 0; i < w.sample_bytes; ++i) bytes[i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  w.buffer.insert(w.buffer.end(), bytes, bytes + w.sample_bytes);
  return {};
}

core::Status WavWriter::finalize() {
  Impl& w = *impl_;
  if (w.fd < 0) return core::Err("the WAV writer is already finalized");
  // A failed flush becomes the result, but the header is still filled in for the data that reached
  // the file.
  core::Status result = w.flush();
  // A partly written frame at the end would shift every reader's view of the channels.
  const std::uint64_t block = static_cast<std::uint64_t>(w.sample_bytes) * w.format.channels;
  // Example: 8-bit mono with 3 data bytes keeps 3 and pads 1, giving a RIFF size of 60 + 3 + 1 =
  // 64 and a file of 72 bytes; stereo 16-bit with 10 bytes keeps 8.
  const std::uint64_t data = w.file_data_bytes / block * block;
  const std::uint64_t pad = data % 2;  // RIFF chunks are word-aligned
  std::uint8_t riff[4];
  std::uint8_t data_size[4];
  put_u32(riff, static_cast<std::uint32_t>(kWavHeaderBytes - 8 + data + pad));
  put_u32(data_size, static_cast<std::uint32_t>(data));
  const std::uint8_t zero = 0;
  // Keeps only the first failure, while each later step still runs, so the descriptor is always
  // closed.
  auto fail = [&](const char* what) {
    int err = errno;
    if (result) result = core::Err(std::string(what) + " " + w.path.string() + ": " + errno_text(err));
  };
  if (pad && !write_all_at(w.fd, &zero, 1, static_cast<off_t>(kWavHeaderBytes + data), nullptr)) {
    fail("failed to write");
  }
  // The truncation also drops any torn frame and any bytes that a failed flush left past the kept
  // data.
  if (::ftruncate(w.fd, static_cast<off_t>(kWavHeaderBytes + data + pad)) != 0) {
    fail("failed to truncate");
  }
  if (!write_all_at(w.fd, riff, 4, 4, nullptr) || !write_all_at(w.fd, data_size, 4, 64, nullptr)) {
    fail("failed to write the header of");
  }
  if (::close(w.fd) != 0) fail("failed to close");
  // fd is -1 even after a failed close, so later calls report the writer as finalized and the
  // destructor does nothing.
  w.fd = -1;
  return result;
}

core::Result<WavWriter> open_wav_writer_limited(const std::filesystem::path& path,
                                                const WavSpec& format,
                                                std::uint64_t max_data_bytes) {
  if (format.channels == 0) return core::Err("unsupported WAV parameters: 0 channels");
  if (format.sample_rate == 0) return core::Err("unsupported WAV parameters: sample rate 0");
  const bool float_ok = format.sample_kind == WavSampleKind::Float && format.bits_per_sample == 32;
  const bool int_ok = format.sample_kind == WavSampleKind::Int &&
                      (format.bits_per_sample == 8 || format.bits_per_sample == 16 ||
                       format.bits_per_sample == 24 || format.bits_per_sample == 32);
  if (!float_ok && !int_ok) {
    return core::Err("unsupported WAV parameters: " + std::to_string(format.bits_per_sample) +
                     "-bit " + (format.sample_kind == WavSampleKind::Float ? "float" : "integer") +
                     " samples");
  }
  // sample_rate times block align must fit the 32-bit byte-rate field that header_bytes writes.
  if (static_cast<std::uint64_t>(format.sample_rate) * format.channels * (format.bits_per_sample / 8) >
      0xFFFFFFFFull) {
    return core::Err("unsupported WAV parameters: the byte rate does not fit the header");
  }

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::Err(errno_text(errno));
  // A file that already existed keeps its old mode through O_TRUNC; recordings are private.
  (void)::fchmod(fd, 0600);

  auto impl = std::make_unique<WavWriter::Impl>();
  impl->fd = fd;
  impl->path = path;
  impl->format = format;
  impl->sample_bytes = format.bits_per_sample / 8;
  // A caller's limit can only lower the RIFF ceiling.
  impl->max_data_bytes = std::min(max_data_bytes, kWavMaxDataBytes);
  impl->buffer.reserve(kBufferBytes);
  // The header goes out at once: a file cut short by a crash still says what it holds.
  const auto header = header_bytes(format);
  if (!write_all_at(impl->fd, header.data(), header.size(), 0, nullptr)) {
    return core::Err(errno_text(errno));  // the Impl closes the file
  }
  return WavWriter(std::move(impl));
}

core::Result<WavWriter> open_wav_writer(const std::filesystem::path& path, const WavSpec& format) {
  return open_wav_writer_limited(path, format, kWavMaxDataBytes);
}

#ifdef TAVLO_TEST_HOOKS
// Built only with TAVLO_TEST_HOOKS; it passes any limit through, and that limit is still capped at
// kWavMaxDataBytes.
core::Result<WavWriter> open_wav_writer_with_limit(const std::filesystem::path& path,
                                                   const WavSpec& format,
                                                   std::uint64_t max_data_bytes) {
  return open_wav_writer_limited(path, format, max_data_bytes);
}
#endif

}  // namespace tavlo::audio
