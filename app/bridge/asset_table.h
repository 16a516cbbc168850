// The embedded front-end files and the rule by which a window's request for a path is
// answered: percent-decoded (once: the path is given as sent), the trailing and leading "/"
// dropped, then the path itself, path + ".html", path + "/index.html", and finally the hub
// page with a warning. The warning names the path quoted and escaped, and comes once per
// path. Contents are stored Brotli-compressed and decompressed per request.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavlo::app::bridge {

struct Asset {
  std::string path;    // absolute, with one leading "/"
  std::string brotli;  // the file's bytes, Brotli-compressed
};

struct ServedAsset {
  std::string key;  // the table path that answered, without the leading "/"
  std::string content_type;
  std::string body;  // decompressed
};

class AssetTable {
 public:
  explicit AssetTable(std::vector<Asset> assets);

  // `request_path` as it came in the request, not yet decoded. Fails only when neither the
  // path nor index.html is in the table, or the stored bytes do not decompress.
  core::Result<ServedAsset> serve(std::string_view request_path) const;

  bool empty() const { return assets_.empty(); }

 private:
  class Warnings;
  const Asset* find(std::string_view key) const;
  std::vector<Asset> assets_;
  std::shared_ptr<Warnings> warnings_;
};

// %HH sequences become bytes; a '%' not followed by two hex digits stays as it is; bytes
// that are not valid UTF-8 afterwards become U+FFFD.
std::string percent_decode(std::string_view path);

std::string content_type_for(std::string_view path);

// Brotli helpers; compression is used by tests and by the asset build.
core::Result<std::string> brotli_decompress(std::string_view compressed);
std::string brotli_compress(std::string_view plain);

}  // namespace tavlo::app::bridge
