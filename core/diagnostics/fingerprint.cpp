/*
 * Computes SipHash-1-3 and builds crash fingerprints from it. siphash13 reads the input as
 * little-endian 64-bit words and compresses each whole word with one round. It then folds the tail
 * bytes together with the length's low byte and runs three final rounds. fingerprint feeds it the
 * 0xFF-separated stream and prints the result as hex.
 */
#include "core/diagnostics/fingerprint.h"

#include <bit>
#include <cstdio>

namespace tavlo::core::diagnostics {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Reads n bytes (0 to 8) little-endian into the low end: bytes 01 02 03 give 0x030201, and n = 0
// gives 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, std::size_t size) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // For size 13, whole is 8: one full block is compressed here, and 5 bytes are left for the tail.
  const std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(data + i, 8));
  // The length's low byte fills the top byte, so size 13 puts 0x0D << 56 above the five tail
  // bytes, and a size of 256 adds 0.
  const std::uint64_t last = load_le(data + whole, size - whole) | (static_cast<std::uint64_t>(size & 0xff) << 56);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string fingerprint(std::optional<std::string_view> message, const std::vector<std::string>& frames) {
  std::string stream;
  if (message) stream.append(*message);
  stream.push_back('\xff');
  for (const auto& f : frames) {
    stream.append(f);
    stream.push_back('\xff');
  }
  const auto hash = siphash13(0, 0, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
  char buf[17];
  // Sixteen digits plus the terminator fill buf exactly; the zero padding prints a hash of 0xAB as
  // 00000000000000ab.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

}  // namespace tavlo::core::diagnostics
