/*
 * Rewrites the RIFF and data size fields of a WAV file in place, using pread and pwrite on a
 * descriptor held by Fd. repair_wav_sizes walks the chunks from offset 12 and takes channels, rate
 * and bits from the fmt chunk's first 16 bytes. It treats the data chunk as running to the end of
 * the file, so the chunk's stated size is replaced rather than trusted.
 */
#include "audio/wav_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/storage/fd.h"

namespace tavlo::audio {

namespace {

using core::storage::Fd;

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Retries after partial reads and EINTR; a zero return (end of file) is a failure, like any other
// error.
bool read_at(int fd, std::uint8_t* out, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The same loop for writes; a zero-byte write is a failure.
bool write_at(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Whole frames divided by the rate: 88200 bytes of stereo 16-bit data (4-byte frames) at 44100 Hz
// is 22050 frames, 0.5 s. A zero frame size or rate gives 0.
double RepairedWav::duration_secs() const {
  const std::uint64_t frame = static_cast<std::uint64_t>(format.channels) * (format.bits_per_sample / 8);
  if (frame == 0 || format.sample_rate == 0) return 0.0;
  return static_cast<double>(data_bytes / frame) / static_cast<double>(format.sample_rate);
}

core::Result<RepairedWav> repair_wav_sizes(const std::filesystem::path& path) {
  const std::string name = path.string();
  // With O_NOFOLLOW the open fails when the final path part is a symbolic link.
  Fd fd(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return core::Err("cannot open " + name + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::Err("cannot read " + name + ": " + std::strerror(errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);

  std::array<std::uint8_t, 12> riff{};
  if (!read_at(fd.get(), riff.data(), riff.size(), 0) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return core::Err(name + " is not a WAV file");

  RepairedWav out;
  bool have_format = false;
  std::uint64_t offset = 12;
  for (;;) {
    std::array<std::uint8_t, 8> chunk{};
    // A chunk header past the end of the file, or a failed read, means no data chunk was found.
    if (offset + 8 > length || !read_at(fd.get(), chunk.data(), chunk.size(), static_cast<off_t>(offset)))
      return core::Err(name + " has no data chunk");
    const std::uint64_t size = get_u32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      std::array<std::uint8_t, 16> fmt{};
      if (size < fmt.size() || !read_at(fd.get(), fmt.data(), fmt.size(), static_cast<off_t>(offset + 8)))
        return core::Err(name + " has a short format chunk");
      out.format.channels = get_u16(fmt.data() + 2);
      out.format.sample_rate = get_u32(fmt.data() + 4);
      out.format.bits_per_sample = get_u16(fmt.data() + 14);
      have_format = true;
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (!have_format) return core::Err(name + " has its data before its format");
      const std::uint64_t frame = static_cast<std::uint64_t>(out.format.channels) * (out.format.bits_per_sample / 8);
      if (frame == 0 || out.format.sample_rate == 0) return core::Err(name + " describes no samples");
      const std::uint64_t start = offset + 8;
      // The data runs to the end of the file, capped at kWavMaxDataBytes and cut to whole frames.
      // With the data header at 36 (start 44), a 1001-byte stereo 16-bit file gives 957 bytes, cut
      // to 956, and a RIFF size of 36 + 956 = 992.
      std::uint64_t bytes = length > start ? length - start : 0;
      if (bytes > kWavMaxDataBytes) bytes = kWavMaxDataBytes;
      bytes -= bytes % frame;
      out.data_bytes = bytes;
      std::array<std::uint8_t, 4> field{};
      put_u32(field.data(), static_cast<std::uint32_t>(bytes));
      if (!write_at(fd.get(), field.data(), field.size(), static_cast<off_t>(offset + 4)))
        return core::Err("cannot write " + name + ": " + std::strerror(errno));
      put_u32(field.data(), static_cast<std::uint32_t>(start - 8 + bytes));
      if (!write_at(fd.get(), field.data(), field.size(), 4))
        return core::Err("cannot write " + name + ": " + std::strerror(errno));
      // The sync comes before success is reported, so the new sizes are on disk by then.
      if (::fsync(fd.get()) != 0) return core::Err("cannot sync " + name + ": " + std::strerror(errno));
      return out;
    }
    // Skips the body and its pad byte when the size is odd.
    offset += 8 + size + (size & 1);
  }
}

}  // namespace tavlo::audio
