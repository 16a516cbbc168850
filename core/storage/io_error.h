// The I/O error that store and payload writes return: a system error (errno) or an error of
// the generic kind (our own refusals, which carry only a text).
#pragma once

#include <optional>
#include <string>

#include "core/crypto/container.h"
#include "core/result.h"

namespace tavlo::core::storage {

class IoError {
 public:
  static IoError from_errno(int err);
  static IoError other(std::string text);
  static IoError encrypt_failed(crypto::EncryptError e);

  // The errno of a system error; 0 for the generic kind.
  int os_error() const { return os_error_; }
  // The sealing error this write failed with, if that was the cause.
  std::optional<crypto::EncryptError> encrypt_error() const { return encrypt_error_; }
  // The display text.
  const std::string& text() const { return text_; }

 private:
  int os_error_ = 0;
  std::optional<crypto::EncryptError> encrypt_error_;
  std::string text_;
};

using IoStatus = Result<void, IoError>;

}  // namespace tavlo::core::storage
