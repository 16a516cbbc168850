// Standard base64 (RFC 4648 alphabet, "=" padding), strict on input: no white space, padding
// only at the end, unused trailing bits zero. The data key is kept in the keyring in this form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/container.h"

namespace tavlo::core::crypto {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const Bytes& b) { return base64_encode(b.data(), b.size()); }
// Nothing when the text is not canonical standard base64.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace tavlo::core::crypto
