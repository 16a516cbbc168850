/*
 * Answers whether any encrypted data is left. Each store file is first checked for the store
 * magic. Then each payload folder is scanned for files that begin with the raw magic, or that its
 * index does not list. `listed_names` reads the index with plain POSIX calls and parses it as
 * plain JSON; when the index cannot be trusted it gives nothing, which `dir_has_encrypted_files`
 * counts as yes. The first error stops the search and is returned.
 */
#include "core/inventory/inventory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "core/documents/document_store.h"
#include "core/json/json.h"
#include "core/recordings/recording_store.h"
#include "core/storage/encrypted_file.h"
#include "core/templates/template_kind.h"
#include "core/text/unicode.h"

namespace tavlo::core::inventory {

namespace fs = std::filesystem;

namespace {

// `store_files` returns the files in this order, and `encrypted_data_exists` stops at the first
// hit or error, so the order decides which file is probed first.
constexpr std::string_view kStoreFileOrder[] = {
    "canvas.json",   "todos.json", "contacts.json",   "snippets.json",      "documents.json", "templates.json",
    "recordings.json", "stats.json", "dictionary.json", "cloud_history.json", "settings.json",  "usage_insights.json"};

// The whole file, or the errno of the failed open or read.
Result<std::string, int> read_whole(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of any process started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(errno);
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is saved before `close`, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return Err(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The file names the index lists, or nothing when the index cannot be trusted to list them.
std::optional<std::set<std::string>> listed_names(const fs::path& index) {
  std::set<std::string> names;
  auto text = read_whole(index);
  if (!text) {
    // A missing index is trusted and lists nothing: an empty set, so every file with a payload
    // name counts as unlisted.
    if (text.error() == ENOENT) return names;
    return std::nullopt;
  }
  // An encrypted index is not text.
  if (!text::is_valid_utf8(*text)) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  // Valid JSON of the wrong shape (not an object, or no `items` array) lists nothing rather than
  // being untrusted; items that are not objects, or that lack a string `file_name`, are skipped.
  if (!parsed->is_object()) return names;
  const auto items = parsed->find("items");
  if (items == parsed->end() || !items->is_array()) return names;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const auto name = item.find("file_name");
    if (name != item.end() && name->is_string()) names.insert(name->get<std::string>());
  }
  return names;
}

}  // namespace

std::vector<fs::path> store_files(const fs::path& data_folder) {
  std::vector<fs::path> out;
  for (auto name : kStoreFileOrder) out.push_back(data_folder / name);
  return out;
}

Result<bool, IoError> dir_has_encrypted_files(const fs::path& folder, const fs::path& index,
                                              NameTest is_payload_name) {
  const auto listed = listed_names(index);
  // An untrusted index answers yes before the folder is even opened.
  if (!listed) return true;

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // Only a missing folder means no; any other failure to open it is returned as an error.
    if (ec.value() == ENOENT) return false;
    return Err(IoError::from_errno(ec.value()));
  }
  // `increment(ec)` reports errors through `ec` instead of throwing; the loop breaks, and the
  // error is returned after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto raw = storage::file_has_raw_encrypted_magic(it->path());
    if (!raw) return Err(raw.error());
    if (*raw) return true;
    const std::string name = it->path().filename().string();
    // A file is suspect when its name passes the folder's test and the index does not list it:
    // documents/7.pdf, with an index that lists only "3.pdf", gives true.
    if (is_payload_name(name) && (listed->empty() || !listed->contains(name))) return true;
  }
  if (ec) return Err(IoError::from_errno(ec.value()));
  return false;
}

Result<bool, IoError> encrypted_data_exists(const fs::path& data_folder) {
  for (const auto& file : store_files(data_folder)) {
    // Store files are checked for the store magic; the folder scan below checks payloads for the
    // raw payload magic.
    auto found = storage::file_has_encrypted_magic(file);
    if (!found) return Err(found.error());
    if (*found) return true;
  }
  // Each folder is paired with its own index and its store's file-name test, as plain functions
  // that fit `NameTest`.
  const struct {
    std::string_view folder, index;
    NameTest test;
  } payloads[] = {
      {"documents", "documents.json", documents::is_supported_extension},
      {"templates", "templates.json", templates::is_supported_extension},
      {"recordings", "recordings.json", recordings::is_recording_file_name},
  };
  for (const auto& p : payloads) {
    auto found = dir_has_encrypted_files(data_folder / p.folder, data_folder / p.index, p.test);
    if (!found) return Err(found.error());
    if (*found) return true;
  }
  return false;
}

}  // namespace tavlo::core::inventory
