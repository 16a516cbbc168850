/*
 * Serves the embedded front end from a perfect-hash index. A request path is percent-decoded and
 * trimmed, then looked up as itself, with ".html", with "/index.html", and finally as index.html,
 * with one warning per unknown path. The table either wraps a static index or builds one over
 * entries it owns in Owned. The index's views point into those owned vectors, and owned_ keeps
 * them alive across copies. Warnings is shared by copies as well. Bodies stay Brotli-compressed
 * and are decompressed only for clients that cannot read Brotli.
 */
#include "app/bridge/asset_table.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <unordered_set>

#include "app/base/debug_text.h"
#include "app/base/log.h"
#include "core/text/unicode.h"

namespace tavlo::app::bridge {

namespace {

// Returns -1 for any non-hex character, which lets percent_decode keep a '%' literal instead of
// failing.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Which unknown paths were already warned about. Any local process can ask for as many paths
// as it likes, so the warnings are once per path, and what is remembered is bounded: a hash
// per path, and once the set is full one last line says that no more are warned about.
class AssetTable::Warnings {
 public:
  // The hash of the path is what gets remembered, so two paths with the same hash share one
  // warning. The log line is built under the lock but written after it is released, so a slow log
  // write does not stall other requests.
  void not_found(const std::string& path) {
    static constexpr std::size_t kRemembered = 4096;
    std::string line;
    {
      std::lock_guard lock(mu_);
      const std::size_t key = std::hash<std::string>{}(path);
      if (seen_.contains(key) || full_) return;
      // With 4096 remembered paths, the 4097th new path sets full_ and logs the closing line. From
      // then on, the check above returns before anything is logged.
      if (seen_.size() < kRemembered) {
        seen_.insert(key);
        line = "Asset `" + base::debug_escape(path) + "` not found; fallback to index.html";
      } else {
        full_ = true;
        line = "Further unknown asset paths fall back to index.html without a warning";
      }
    }
    base::write_log_line({}, line);
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::size_t> seen_;
  bool full_ = false;
};

std::string percent_decode(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // "a%2Fb" becomes "a/b", so a decoded '/' acts as a separator during lookup. "%zz" and a '%'
    // within the last two characters are copied as they are.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  // Bytes are passed through core::text::decode/encode only when the decoded result is not valid
  // UTF-8.
  return core::text::is_valid_utf8(bytes) ? bytes : core::text::encode(core::text::decode(bytes));
}

std::string content_type_for(std::string_view path) {
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row rows[] = {
      {".html", "text/html"},          {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},            {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".json", "application/json"},   {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".ico", "image/x-icon"},        {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  // The first suffix that matches wins, and the match is case-sensitive. "app.mjs" matches ".js"
  // first, which gives the same type, while "LOGO.PNG" falls through to octet-stream.
  for (const auto& r : rows)
    if (ends_with(path, r.ext)) return std::string(r.type);
  return "application/octet-stream";
}

core::Result<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return core::Err("brotli: out of memory");
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t avail_in = compressed.size();
  BrotliDecoderResult r;
  // Output is collected in 16 KiB chunks for as long as the decoder reports it needs more room. A
  // truncated input ends the loop with NEEDS_MORE_INPUT and is reported as corrupt below.
  do {
    uint8_t buf[16384];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // The decoder is destroyed before the result is checked, so both the success and failure paths
  // release it.
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return core::Err("brotli: corrupt asset data");
  return out;
}

std::string brotli_compress(std::string_view plain) {
  // The buffer is sized for the worst case. The encoder then overwrites `size` with the bytes it
  // actually wrote, and the resize trims the rest.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Backing storage for a table that owns its entries. The index's views point into these strings
// and vectors, so they must not be changed after the index is built.
struct AssetTable::Owned {
  std::vector<Asset> assets;
  std::vector<Displacement> displacements;
  std::vector<EmbeddedAsset> slots;
};

AssetTable::AssetTable(AssetIndex index) : index_(index), warnings_(std::make_shared<Warnings>()) {}

AssetTable::AssetTable(std::vector<Asset> assets) : warnings_(std::make_shared<Warnings>()) {
  auto owned = std::make_shared<Owned>();
  for (auto& a : assets) {
    // A linear scan over the entries already kept, so a duplicate path keeps its first entry and
    // later ones are dropped.
    const bool seen = std::any_of(owned->assets.begin(), owned->assets.end(),
                                  [&](const Asset& kept) { return kept.path == a.path; });
    if (!seen) owned->assets.push_back(std::move(a));
  }
  std::vector<std::string_view> keys;
  for (const auto& a : owned->assets) keys.push_back(a.path);
  auto layout = layout_perfect_hash(keys);
  if (!layout) throw std::logic_error("the asset paths cannot be laid out in a perfect hash");
  owned->displacements = std::move(layout->displacements);
  // `order` gives, for each slot, an asset index or kEmptySlot. An empty slot gets a default entry
  // with an empty path, which size() skips.
  for (std::size_t i : layout->order) {
    if (i == kEmptySlot) owned->slots.push_back({});
    else owned->slots.push_back({owned->assets[i].path, owned->assets[i].brotli});
  }
  // The index views owned's storage before owned_ takes it. Moving the shared_ptr does not
  // relocate the Owned object, so the views stay valid.
  index_ = AssetIndex{layout->seed, owned->displacements, owned->slots};
  owned_ = std::move(owned);
}

// Keys arrive without the leading "/" that stored paths carry; served.key below strips that slash
// in the same way.
const EmbeddedAsset* AssetTable::find(std::string_view key) const { return index_.find_relative(key); }

core::Result<ServedAsset> AssetTable::serve(std::string_view request_path, bool brotli_ok) const {
  std::string path = percent_decode(request_path);
  // Only one trailing and one leading "/" are removed. "/docs/" becomes "docs", "//x" becomes
  // "/x", and "/" or "" becomes index.html.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For "docs", the lookups are "docs", "docs.html" and "docs/index.html", and then index.html
  // with a warning.
  const EmbeddedAsset* hit = find(path);
  if (!hit) hit = find(path + ".html");
  if (!hit) hit = find(path + "/index.html");
  if (!hit) {
    warnings_->not_found(path);
    hit = find("index.html");
  }
  // Reached only when index.html is missing as well, for example in the empty table.
  if (!hit) return core::Err("asset not found: " + path);

  ServedAsset served;
  served.key = std::string(hit->path.substr(1));
  // The type is taken from the path that answered, so a fallback is served as text/html whatever
  // was requested.
  served.content_type = content_type_for(hit->path);
  if (brotli_ok) {
    served.body = std::string(hit->brotli);
    served.brotli = true;
    return served;
  }
  auto body = brotli_decompress(hit->brotli);
  if (!body) return core::Err(body.error());
  served.body = std::move(*body);
  return served;
}

}  // namespace tavlo::app::bridge
