/*
 * Helpers shared by the document commands: the JSON outcome envelopes, name and extension checks
 * on picked paths, the choice of a payload id that avoids existing files, and a sweep of payload
 * files the store no longer names.
 */
#include "app/documents/library.h"

#include <sys/stat.h>

#include <limits>
#include <set>

#include "core/crypto/lock_set.h"
#include "core/storage/folder_sweep.h"
#include "core/text/unicode.h"

namespace tavlo::app::documents {

namespace fs = std::filesystem;
using core::json::Json;

Json success(Json value) { return Json{{"outcome", "Success"}, {"value", std::move(value)}}; }
Json cancelled() { return Json{{"outcome", "Cancelled"}}; }
// A failure is sent by its name, under the same "value" key a success uses.
Json failed(core::documents::TemplateFailure failure) {
  return Json{{"outcome", "Failed"}, {"value", std::string(core::documents::failure_name(failure))}};
}

std::string stem_or(const fs::path& path, std::string_view fallback) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !core::text::is_valid_utf8(stem)) return std::string(fallback);
  return stem;
}

std::optional<std::string> utf8_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  // A bare dot or no extension counts as none; the leading dot is dropped, e.g. "scan.pdf" gives
  // "pdf".
  if (extension.size() < 2 || !core::text::is_valid_utf8(extension)) return std::nullopt;
  return extension.substr(1);
}

std::optional<std::uint64_t> payload_id(std::optional<std::uint64_t> next, std::string_view store_label,
                                        const fs::path& folder,
                                        const std::function<std::optional<std::uint64_t>(std::string_view)>& id_of) {
  // The folder is scanned only when the store label is locked; otherwise, or with no next id, next
  // is returned as it is.
  if (!next || !core::crypto::is_locked(store_label)) return next;
  std::set<std::uint64_t> taken;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (const auto id = id_of(it->path().filename().string())) taken.insert(*id);
  std::uint64_t id = *next;
  // Steps past ids held by files, e.g. next 3 with files whose ids are 3 and 4 gives 5; reaching
  // the largest value while it is still taken gives nothing instead of wrapping around.
  while (taken.contains(id)) {
    if (id == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    ++id;
  }
  return id;
}

std::vector<fs::path> remove_orphan_payloads(const fs::path& folder, const fs::path& store_file, const FileNames& named,
                                             const std::function<std::optional<std::uint64_t>(std::string_view)>& id_of) {
  struct stat store {};
  // Without the store file there is no time to compare against, so nothing is removed.
  if (::stat(store_file.c_str(), &store) != 0) return {};
  return core::storage::remove_regular_files(
      folder, [&](std::string_view name) { return id_of(name) && !named.contains(name); },
      [&store](std::string_view, const struct stat& st) {
        // Written before the store was last saved.
        return st.st_mtim.tv_sec < store.st_mtim.tv_sec ||
               (st.st_mtim.tv_sec == store.st_mtim.tv_sec && st.st_mtim.tv_nsec < store.st_mtim.tv_nsec);
      });
}

}  // namespace tavlo::app::documents
