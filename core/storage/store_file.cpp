#include "core/storage/store_file.h"

#include <cstdio>
#include <ctime>

#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/atomic_write.h"
#include "core/storage/data_dir.h"

namespace tavlo::core::storage::detail {

void keep_unparsed(const std::filesystem::path& path, std::string_view label,
                   const crypto::Bytes& as_read) {
  const auto copy = path.parent_path() / ("." + path.filename().string() + ".unparsed-" +
                                          std::to_string(static_cast<long long>(std::time(nullptr))));
  // The parse error is not logged: its excerpt would put the user's text in the log.
  if (auto w = write_atomic(copy, as_read); !w) {
    std::fprintf(stderr,
                 "[kobu] %.*s store did not parse and no copy could be kept (%s); it stays "
                 "locked so it is not overwritten\n",
                 static_cast<int>(label.size()), label.data(), w.error().text().c_str());
    crypto::record_storage_issue(label, "couldn't keep a copy of the unreadable file: " +
                                            w.error().text());
    crypto::lock_store(label);
    return;
  }
  // Named inside the data folder: the full path would put the user's home in the log.
  std::fprintf(stderr, "[kobu] %.*s store did not parse; loaded defaults, its bytes are kept in %s\n",
               static_cast<int>(label.size()), label.data(), path_for_log(copy).c_str());
}

}  // namespace tavlo::core::storage::detail
