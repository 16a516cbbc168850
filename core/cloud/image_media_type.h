// Recognising an image file by its first bytes, so that an attachment is labelled by what it
// is rather than by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/cloud/types.h"

namespace tavlo::core::cloud::image_media_type {

// PNG, JPEG, GIF (87a/89a) or WebP by signature; anything else (a RIFF file that is not
// WebP included) is no image.
std::optional<ImageMediaType> sniff(std::span<const std::uint8_t> bytes);
std::optional<ImageMediaType> sniff(std::string_view bytes);

// "image/png", "image/jpeg", "image/gif", "image/webp".
std::string_view mime_type(ImageMediaType type);

}  // namespace tavlo::core::cloud::image_media_type
