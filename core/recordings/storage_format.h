// Whether an entry's payload file (a recording, a document, a template) is encrypted yet.
// Legacy files may still be plain and are re-encrypted on first read; an EncryptedV1 entry
// whose file lacks the raw-file magic is damage, never plain data. Passed to the payload reader
// as its must-be-encrypted flag.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "core/json/reader.h"

namespace tavlo::core::recordings {

enum class StorageFormat { Legacy, EncryptedV1 };

inline bool must_be_encrypted(StorageFormat f) { return f == StorageFormat::EncryptedV1; }

}  // namespace tavlo::core::recordings

namespace tavlo::core::json {
template <>
struct EnumNames<recordings::StorageFormat> {
  static constexpr std::array names{
      std::pair{recordings::StorageFormat::Legacy, std::string_view("Legacy")},
      std::pair{recordings::StorageFormat::EncryptedV1, std::string_view("EncryptedV1")}};
};
}  // namespace tavlo::core::json
