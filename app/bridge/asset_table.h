// The embedded front-end files and the rule by which a window's request for a path is
// answered: percent-decoded (once: the path is given as sent), the trailing and leading "/"
// dropped, then the path itself, path + ".html", path + "/index.html", and finally the hub
// page with the warning "Asset `<path>` not found; fallback to index.html" (control
// characters escaped, once per path). Contents are stored Brotli-compressed, sent so to a
// client that reads Brotli and decompressed per request for any other. Lookups go through the
// table's perfect-hash index (asset_index.h).
#pragma once

#include <algorithm>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/asset_index.h"
#include "core/result.h"

namespace tavlo::app::bridge {

struct Asset {
  std::string path;    // absolute, with one leading "/"
  std::string brotli;  // the file's bytes, Brotli-compressed
};

struct ServedAsset {
  std::string key;  // the table path that answered, without the leading "/"
  std::string content_type;
  std::string body;  // decompressed, or as stored when `brotli` is set
  bool brotli = false;
};

class AssetTable {
 public:
  // A table over static storage, such as the executable's compiled-in front end.
  explicit AssetTable(AssetIndex index);
  // A table that owns its entries (tests, and the empty table); the index is laid out here.
  // Of two entries with the same path the first is kept.
  explicit AssetTable(std::vector<Asset> assets);

  // `request_path` as it came in the request, not yet decoded. Fails only when neither the
  // path nor index.html is in the table, or the stored bytes do not decompress. A client that
  // reads Brotli (`brotli_ok`) gets the stored bytes as they are, with nothing to undo.
  core::Result<ServedAsset> serve(std::string_view request_path, bool brotli_ok = false) const;

  bool empty() const { return index_.slots.empty(); }
  // The entries, spare slots not counted.
  std::size_t size() const {
    return static_cast<std::size_t>(std::count_if(index_.slots.begin(), index_.slots.end(),
                                                  [](const EmbeddedAsset& e) { return !e.path.empty(); }));
  }
  const AssetIndex& index() const { return index_; }

 private:
  class Warnings;
  struct Owned;
  const EmbeddedAsset* find(std::string_view key) const;
  std::shared_ptr<const Owned> owned_;  // shared, so that copies keep the views valid
  AssetIndex index_;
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
