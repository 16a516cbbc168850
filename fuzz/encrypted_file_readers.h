// What the encrypted-file target reads, shared with the generator of its seed inputs so both
// agree on the input layout:
//   byte 0, low 7 bits: the reader (index into file_readers(), modulo its size);
//   byte 0, top bit:    the rest is a plaintext that the target seals under the reader's label
//                       (as the writer would) before it becomes the file's content;
//   the rest:           the file's content, or that plaintext.
// The data key is fixed, so the seeds' containers open in every run.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/container.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/labels.h"
#include "fuzz/stores.h"

namespace tavlo::fuzz {

inline constexpr core::crypto::Key kFuzzKey = {
    0x54, 0x61, 0x76, 0x6c, 0x6f, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x2d,
    0x20, 0x6e, 0x6f, 0x74, 0x20, 0x61, 0x20, 0x73, 0x65, 0x63, 0x72, 0x65, 0x74, 0x21, 0x21, 0x21};
inline constexpr std::uint8_t kSealFlag = 0x80;

struct FileReader {
  enum class Kind {
    Store,             // a store file, loaded as its store loads it
    Payload,           // a payload file that may be a legacy plain one
    EncryptedPayload,  // a payload file its entry says is encrypted
  };
  Kind kind;
  std::string label;
  // Stores only: loads the file as the store's own load does and checks the value.
  void (*load)(const std::filesystem::path&) = nullptr;
};

template <class T>
void load_and_check_store(const std::filesystem::path& path) {
  expect_stored_form_reads_back(T::load(path));
}

inline const std::vector<FileReader>& file_readers() {
  static const std::vector<FileReader> readers = [] {
    std::vector<FileReader> out;
    for_each_store([&]<class T>() {
      out.push_back({FileReader::Kind::Store, std::string(store_label<T>()), &load_and_check_store<T>});
    });
    out.push_back({FileReader::Kind::Payload, core::storage::recording_label("fuzz.wav")});
    out.push_back({FileReader::Kind::EncryptedPayload, core::storage::document_label(7)});
    return out;
  }();
  return readers;
}

// The bytes the writer would put in the file for `plaintext`, with a nonce of the caller's
// choosing so that the same input always gives the same file.
inline core::crypto::Bytes sealed_file(const FileReader& reader, const std::uint8_t* plaintext,
                                       std::size_t size, std::uint8_t nonce_seed) {
  std::array<std::uint8_t, core::crypto::kNonceSize> nonce{};
  nonce.fill(nonce_seed);
  auto sealed = core::crypto::detail::encrypt_with_nonce(kFuzzKey, reader.label, nonce, plaintext, size);
  TAVLO_FUZZ_EXPECT(sealed.has_value());
  if (reader.kind == FileReader::Kind::Store) return std::move(*sealed);
  core::crypto::Bytes file(core::storage::kRawFileMagic.begin(), core::storage::kRawFileMagic.end());
  file.insert(file.end(), sealed->begin(), sealed->end());
  return file;
}

}  // namespace tavlo::fuzz
