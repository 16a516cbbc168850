/*
 * Builds the three kinds of IoError. Only from_errno sets os_error, so the other two report 0;
 * each one sets the display text.
 */
#include "core/storage/io_error.h"

#include <cstring>

namespace tavlo::core::storage {

IoError IoError::from_errno(int err) {
  IoError e;
  e.os_error_ = err;
  e.text_ = std::strerror(err);
  return e;
}

IoError IoError::other(std::string text) {
  IoError e;
  e.text_ = std::move(text);
  return e;
}

IoError IoError::encrypt_failed(crypto::EncryptError err) {
  IoError e;
  e.encrypt_error_ = err;
  e.text_ = crypto::to_string(err);
  return e;
}

}  // namespace tavlo::core::storage
