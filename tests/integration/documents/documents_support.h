// Files for the document and template tests: picked files written into a folder, stores and
// payloads sealed under a key that is not the application's, what a file holds and what a
// folder holds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "core/storage/encrypted_file.h"

namespace tavlo::test::documents {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of what `folder` holds, sorted; none when it cannot be read.
inline std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline bool starts_with_payload_magic(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  const auto& magic = core::storage::kRawFileMagic;
  return bytes.size() > magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](std::uint8_t m, char b) { return m == static_cast<std::uint8_t>(b); });
}

inline std::string sealed(const core::crypto::Key& key, std::string_view label, std::string_view plain) {
  auto container = core::crypto::encrypt(key, label, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
  return container ? std::string(container->begin(), container->end()) : std::string();
}
// A store file as another installation's key would have sealed it.
inline void write_foreign_store(const std::filesystem::path& path, std::string_view label, std::string_view json) {
  write_file(path, sealed(core::crypto::random_key(), label, json));
}
// A payload file as another installation's key would have sealed it.
inline void write_foreign_payload(const std::filesystem::path& path, std::string_view label, std::string_view content) {
  const auto& magic = core::storage::kRawFileMagic;
  write_file(path, std::string(magic.begin(), magic.end()) + sealed(core::crypto::random_key(), label, content));
}

}  // namespace tavlo::test::documents
