/*
 * Tests the sealed container. Its layout is a 4-byte header, a 12-byte nonce, then the AES-GCM
 * output with its 16-byte tag, authenticated with the header plus the store label as associated
 * data. One golden vector pins the exact bytes. The other tests check fresh nonces, label and key
 * binding, bit-level tamper detection, and the order in which decrypt reports malformed input.
 */
#include "core/crypto/container.h"

#include <gtest/gtest.h>

#include <string>

namespace tavlo::core::crypto {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Reads two hex digits at a time, and an odd trailing digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Key test_key() {
  Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// Computed outside this code base (Python's cryptography AESGCM) for key 00..1f,
// nonce a0..ab, associated data "TVE\x01tasks", plaintext "{}".
constexpr std::string_view kGoldenTasks =
    "54564501a0a1a2a3a4a5a6a7a8a9aaab9d6544652e1db83eba4bf915aff1d386f0e4";

TEST(Container, GoldenVectorMatchesByteForByte) {
  std::array<std::uint8_t, kNonceSize> nonce;
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xa0 + i);
  const Bytes plain = bytes_of("{}");
  // encrypt_with_nonce takes the nonce from the caller, so its output can be compared with the
  // externally computed bytes; encrypt draws its own nonce.
  auto sealed = detail::encrypt_with_nonce(test_key(), "tasks", nonce, plain.data(), plain.size());
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, from_hex(kGoldenTasks));

  auto opened = decrypt(test_key(), "tasks", from_hex(kGoldenTasks));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
}

TEST(Container, AssociatedDataIsHeaderThenLabel) {
  EXPECT_EQ(associated_data("tasks"), bytes_of(std::string("TVE\x01", 4) + "tasks"));
  EXPECT_EQ(associated_data(""), bytes_of(std::string("TVE\x01", 4)));
}

TEST(Container, EmptyPlaintextGivesSmallestContainer) {
  auto sealed = encrypt(test_key(), "notes", Bytes{});
  ASSERT_TRUE(sealed);
  // An empty plaintext gives 4 header bytes, 12 nonce bytes and 16 tag bytes, with no ciphertext
  // bytes at all.
  EXPECT_EQ(sealed->size(), 32u);
  auto opened = decrypt(test_key(), "notes", *sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Container, EverySealingUsesAFreshNonce) {
  const Bytes plain = bytes_of("the same words");
  auto a = encrypt(test_key(), "tasks", plain);
  auto b = encrypt(test_key(), "tasks", plain);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), plain.size() + 32);
  // Bytes 4 through 15 are the nonce, so two seals of the same input must differ there.
  EXPECT_NE(Bytes(a->begin() + 4, a->begin() + 16), Bytes(b->begin() + 4, b->begin() + 16));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*decrypt(test_key(), "tasks", *a), plain);
  EXPECT_EQ(*decrypt(test_key(), "tasks", *b), plain);
}

TEST(Container, OtherLabelOrKeyFailsAuthentication) {
  const Bytes sealed = from_hex(kGoldenTasks);
  auto wrong_label = decrypt(test_key(), "notes", sealed);
  ASSERT_FALSE(wrong_label);
  EXPECT_EQ(wrong_label.error(), DecryptError::AuthenticationFailed());

  Key other = test_key();
  // Flipping one bit of the last key byte is enough to fail, and it gives the same error as a
  // wrong label, so the two causes cannot be told apart.
  other[31] ^= 1;
  auto wrong_key = decrypt(other, "tasks", sealed);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), DecryptError::AuthenticationFailed());
}

TEST(Container, AnyFlippedBitAfterTheHeaderFailsAuthentication) {
  auto sealed = encrypt(test_key(), "tasks", bytes_of("{\"items\":[]}"));
  ASSERT_TRUE(sealed);
  // The header bytes are skipped because damage there is reported as a format or version error
  // rather than an authentication failure. Every later byte (nonce, ciphertext and tag) is
  // covered.
  for (std::size_t byte = kHeaderSize; byte < sealed->size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes damaged = *sealed;
      damaged[byte] ^= static_cast<std::uint8_t>(1u << bit);
      auto r = decrypt(test_key(), "tasks", damaged);
      ASSERT_FALSE(r) << "byte " << byte << " bit " << bit;
      EXPECT_EQ(r.error(), DecryptError::AuthenticationFailed()) << "byte " << byte;
    }
  }
}

TEST(Container, HeaderAndLengthChecksInOrder) {
  const std::string hdr("TVE\x01", 4);
  struct Case {
    std::string input;
    DecryptError expected;
  };
  // The check order these cases trace runs as follows. Under 4 bytes is Truncated, even when the
  // prefix matches. Next the magic is compared case-sensitively. Then any version byte other than
  // 1 is refused before the length is looked at. After that, fewer than 12 nonce bytes is
  // Truncated. From 12 nonce bytes on, even with no room for a full tag (hdr+27 is 31 bytes), the
  // result is AuthenticationFailed.
  const Case cases[] = {
      {"", DecryptError::Truncated()},
      {"TV", DecryptError::Truncated()},
      {"TVE", DecryptError::Truncated()},
      {"XVE\x01", DecryptError::NotTavloFormat()},
      {"tve\x01" + std::string(40, 'a'), DecryptError::NotTavloFormat()},
      {std::string("TVE\x02", 4), DecryptError::UnsupportedVersion(2)},
      {std::string("TVE\x00", 4) + std::string(40, 'a'), DecryptError::UnsupportedVersion(0)},
      {std::string("TVE\xff", 4), DecryptError::UnsupportedVersion(255)},
      {hdr, DecryptError::Truncated()},
      {hdr + std::string(11, 'n'), DecryptError::Truncated()},
      {hdr + std::string(12, 'n'), DecryptError::AuthenticationFailed()},
      {hdr + std::string(16, 'n'), DecryptError::AuthenticationFailed()},
      {hdr + std::string(27, 'n'), DecryptError::AuthenticationFailed()},
      {hdr + std::string(28, 'n'), DecryptError::AuthenticationFailed()},
  };
  for (const auto& c : cases) {
    auto r = decrypt(test_key(), "tasks", bytes_of(c.input));
    ASSERT_FALSE(r) << c.input.size() << " bytes";
    EXPECT_EQ(r.error(), c.expected) << c.input.size() << " bytes: " << r.error().to_string();
  }
}

TEST(Container, ErrorTexts) {
  EXPECT_EQ(to_string(EncryptError::RandomFailed), "could not generate a random nonce");
  EXPECT_EQ(to_string(EncryptError::SealFailed), "encryption failed");
  EXPECT_EQ(DecryptError::Truncated().to_string(), "ciphertext truncated");
  EXPECT_EQ(DecryptError::NotTavloFormat().to_string(), "not Tavlo's encrypted format");
  EXPECT_EQ(DecryptError::UnsupportedVersion(2).to_string(), "unsupported format version 2");
  EXPECT_EQ(DecryptError::AuthenticationFailed().to_string(),
            "authentication failed (wrong key, corruption, tampering, or store-identity mismatch)");
}

}  // namespace
}  // namespace tavlo::core::crypto
