#include "app/documents/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <set>

#include "core/crypto/lock_set.h"
#include "core/text/unicode.h"

namespace tavlo::app::documents {

namespace fs = std::filesystem;
using core::json::Json;

Json success(Json value) { return Json{{"outcome", "Success"}, {"value", std::move(value)}}; }
Json cancelled() { return Json{{"outcome", "Cancelled"}}; }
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
  if (extension.size() < 2 || !core::text::is_valid_utf8(extension)) return std::nullopt;
  return extension.substr(1);
}

std::optional<std::uint64_t> payload_id(std::optional<std::uint64_t> next, std::string_view store_label,
                                        const fs::path& folder,
                                        const std::function<std::optional<std::uint64_t>(std::string_view)>& id_of) {
  if (!next || !core::crypto::is_locked(store_label)) return next;
  std::set<std::uint64_t> taken;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (const auto id = id_of(it->path().filename().string())) taken.insert(*id);
  std::uint64_t id = *next;
  while (taken.contains(id)) {
    if (id == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    ++id;
  }
  return id;
}

std::vector<fs::path> remove_orphan_payloads(const fs::path& folder, const fs::path& store_file,
                                             const std::set<std::uint64_t>& named,
                                             const std::function<std::optional<std::uint64_t>(std::string_view)>& id_of) {
  std::vector<fs::path> removed;
  struct stat store {};
  if (::stat(store_file.c_str(), &store) != 0) return removed;
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return removed;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return removed;
  }
  const auto written_before_store = [&](const struct stat& st) {
    return st.st_mtim.tv_sec < store.st_mtim.tv_sec ||
           (st.st_mtim.tv_sec == store.st_mtim.tv_sec && st.st_mtim.tv_nsec < store.st_mtim.tv_nsec);
  };
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const auto id = id_of(name);
    if (!id || named.contains(*id)) continue;
    // Examined and removed relative to the open folder, the entry itself, never where it leads.
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!written_before_store(st)) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) removed.push_back(folder / name);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace tavlo::app::documents
