/*
 * Recognises PNG, JPEG, GIF and WebP data by their fixed leading signatures and maps each type to
 * its MIME string. The byte-span overload views the bytes as characters and calls the string_view
 * overload.
 */
#include "core/cloud/image_media_type.h"

namespace tavlo::core::cloud::image_media_type {

std::optional<ImageMediaType> sniff(std::string_view b) {
  using namespace std::string_view_literals;
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n"sv) return ImageMediaType::Png;
  if (b.size() >= 3 && b.substr(0, 3) == "\xff\xd8\xff"sv) return ImageMediaType::Jpeg;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a"sv || b.substr(0, 6) == "GIF89a"sv))
    return ImageMediaType::Gif;
  // WebP needs the RIFF tag at offset 0 and the WEBP tag at offset 8, hence at least 12 bytes; any
  // other RIFF data gives nullopt.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF"sv && b.substr(8, 4) == "WEBP"sv)
    return ImageMediaType::Webp;
  return std::nullopt;
}

std::optional<ImageMediaType> sniff(std::span<const std::uint8_t> bytes) {
  return sniff(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view mime_type(ImageMediaType type) {
  switch (type) {
    case ImageMediaType::Png: return "image/png";
    case ImageMediaType::Jpeg: return "image/jpeg";
    case ImageMediaType::Gif: return "image/gif";
    case ImageMediaType::Webp: return "image/webp";
  }
  return "application/octet-stream";
}

}  // namespace tavlo::core::cloud::image_media_type
